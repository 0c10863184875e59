// uiInit, uiUninit, uiMain, uiQuit and uiQueueMain.
#include "platform/ui/MainQueue.hpp"
#include "platform/ui/OpenWindows.hpp"
#include "platform/ui/Ui.hpp"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "platform/posix/EnvironmentLock.hpp"

using kestrova::ui::MainQueue;

namespace {

bool initialised = false;

/// Opens the display with GL off: GTK would map a GL driver just to probe the
/// display, and nothing here draws with GL. The switch is for this process
/// alone: the environment is as it was again before any child can copy it.
bool openDisplayWithoutGl() {
    std::unique_lock changing(kestrova::platform::environmentLock());
    const char* before = std::getenv("GDK_GL");
    const std::optional<std::string> saved = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("GDK_GL", "disable", 1);
    const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
    if (saved) {
        ::setenv("GDK_GL", saved->c_str(), 1);
    } else {
        ::unsetenv("GDK_GL");
    }
    return opened;
}

}  // namespace

const char* uiInit(uiInitOptions*) {
    if (initialised) return "The UI is already initialised";
    if (!openDisplayWithoutGl()) return "Cannot open the display";
    initialised = true;
    MainQueue::instance().open();
    return nullptr;
}

void uiUninit() {
    if (!initialised) return;
    kestrova::ui::destroyOpenWindows();
    MainQueue::instance().close();
    initialised = false;
}

void uiMain() {
    g_return_if_fail(initialised);
    MainQueue& queue = MainQueue::instance();
    if (!queue.isOpen()) return;
    queue.runWhileLooping(+[] { gtk_main(); }, +[] { gtk_main_quit(); });
}

void uiQuit() {
    g_return_if_fail(initialised);
    MainQueue::instance().postQuit();
}

void uiQueueMain(void (*f)(void*), void* data, void (*discard)(void*)) {
    MainQueue::instance().post({f, data, discard});
}
