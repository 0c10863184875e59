/*
 * Loads notices on a task launched in a new scope on the default dispatcher's executor, then hands
 * the list to the UI thread. There, buildNoticesWindow formats it with noticesWindowText into a
 * read-only multiline entry of a new window. The no-argument overload and the button handler both
 * lead to showNoticesDialog(const NoticesSource&).
 */
#include "desktop/notices/NoticesDialog.hpp"

#include "desktop/context/DesktopDispatchers.hpp"
#include "desktop/notices/DesktopNoticesProvider.hpp"
#include "desktop/ui/UpdateUiData.hpp"
#include "desktop/ui/WindowIcon.hpp"

using com::marvolde::common::licenses::Notice;
using com::marvolde::common::utils::AppCoroutineDispatchers;

namespace {

DesktopNoticesProvider providerFor(const AppCoroutineDispatchers& dispatchers,
                                   std::optional<std::filesystem::path> folder) {
    // Uses the explicit folder when one is given, otherwise the provider's own default location.
    if (folder) return DesktopNoticesProvider(dispatchers, std::move(*folder));
    return DesktopNoticesProvider(dispatchers);
}

// The dispatchers and folder are taken by value so the coroutine frame owns them after
// showNoticesDialog has returned and its source reference may be gone.
runtime::Task<void> loadAndShowNotices(AppCoroutineDispatchers dispatchers,
                                       std::optional<std::filesystem::path> folder) {
    DesktopNoticesProvider provider = providerFor(dispatchers, std::move(folder));
    std::vector<Notice> notices = co_await provider.get();
    // Reached only when get() completes; a load that throws ends the task before this, so no
    // window is built.
    runOnUiThread(std::move(notices), buildNoticesWindow);
}

}  // namespace

std::string noticesWindowText(const std::vector<Notice>& notices) {
    std::string text;
    for (std::size_t i = 0; i < notices.size(); ++i) {
        const Notice& notice = notices[i];
        // The separator goes before every notice but the first, so there are no trailing blank
        // lines after the last notice.
        if (i > 0) text += "\n\n\n";
        text += "####################\n# ";
        text += notice.name;
        text += "\n####################";
        text += "\n\n";
        text += notice.url;
        text += "\n\n";
        text += notice.copyright;
        text += "\n\n";
        text += notice.license.text;
    }
    return text;
}

runtime::Job showNoticesDialog(const NoticesSource& source) {
    // Outside every scope of the program: the load is never cancelled.
    auto scope = runtime::TaskScope::create(source.dispatchers.default_.executor());
    return scope->launch(loadAndShowNotices(source.dispatchers, source.folder));
}

void buildNoticesWindow(std::vector<Notice> notices) {
    uiWindow* window = uiNewWindow("Open-source licenses", 1200, 700, 0);
    setWindowIcon(window);
    uiBox* box = uiNewVerticalBox();
    uiBoxSetPadded(box, 1);
    uiWindowSetChild(window, box);
    uiMultilineEntry* entry = uiNewMultilineEntry();
    uiMultilineEntrySetReadOnly(entry, 1);
    uiBoxAppend(box, entry, 1);
    uiMultilineEntrySetText(entry, noticesWindowText(notices).c_str());
    uiControlShow(window);
    uiWindowOnClosing(window, onNoticesWindowClosing, nullptr);
}

void showNoticesDialog() { showNoticesDialog(NoticesSource{DesktopDispatchers::current(), std::nullopt}); }

void onLicensesClicked(uiButton*, void*) { showNoticesDialog(); }

int onNoticesWindowClosing(uiWindow*, void*) { return 1; }
