/*
 * Builds and runs the main window with libui on the calling thread. Afterwards it always runs the
 * application's shut-down, and only then rethrows any error from the window. The arena keeps the
 * QR handler and the device-count label watch alive through that shut-down, because the QR refresh
 * and the count task launched into the application scope use them until that scope ends. Counts
 * reach the label only by posting to the UI thread.
 */
#include "desktop/app/MainWindow.hpp"

#include <exception>
#include <memory>
#include <string>

#include "desktop/BuildSettings.hpp"
#include "desktop/app/KestrovaApp.hpp"
#include "desktop/notices/NoticesDialog.hpp"
#include "desktop/ui/UpdateUiData.hpp"
#include "desktop/ui/WindowIcon.hpp"
#include "platform/shell/DefaultBrowser.hpp"
#include "runtime/Errors.hpp"

namespace {

/// Memory that `setupUi` holds for the toolkit until the shut-down has ended:
/// every task that uses it has ended by then.
struct SetupArena {
    uiInitOptions options{};
    std::shared_ptr<QrAreaHandler> qrAreaHandler = std::make_shared<QrAreaHandler>();
    // Lets setDeviceCountText notice once the label is gone.
    ControlWatch<uiLabel> deviceCountLabel;
};

/// Appends to `box` a padded row that holds `button`.
void appendButtonRow(uiBox* box, uiButton* button) {
    uiBox* row = uiNewHorizontalBox();
    uiBoxSetPadded(row, 1);
    uiBoxAppend(row, button, 0);
    uiBoxAppend(box, row, 0);
}

}  // namespace

void setDeviceCountText(DeviceCountItem item) {
    uiLabel* label = item.label->get();
    // A destroyed label reads as null, so counts that arrive late are dropped.
    if (label == nullptr) return;
    const std::string text = "Connected devices: " + std::to_string(item.count);
    uiLabelSetText(label, text.c_str());
}

void onInstallClicked(uiButton*, void*) { kestrova::platform::shell::openInDefaultBrowser(std::string(productPage)); }

int onMainWindowClosing(uiWindow*, void*) {
    uiQuit();
    // Returning 1 lets libui close the window; uiQuit makes uiMain return, so setupUi can go on to
    // the shut-down.
    return 1;
}

runtime::Task<void> KestrovaApp::updateDeviceCount(ConnectionCount counts, ControlWatch<uiLabel>* label) {
    // Each observed count is posted to run setDeviceCountText on the UI thread; a count of 2 shows
    // as "Connected devices: 2".
    auto posting = counts.observe(
        [label](std::int32_t count) { runOnUiThread(DeviceCountItem{label, count}, setDeviceCountText); });
    co_await std::move(posting);
}

runtime::Task<void> KestrovaApp::setupUi() {
    // Held until after shutDown below, so every task that uses the handler or the label has ended
    // before the arena is freed.
    auto arena = std::make_unique<SetupArena>();
    // Runs the window; raises before any window shows when the UI cannot start.
    const auto runWindow = [this, &arena] {
        // uiInit returns an error text on failure; it becomes the exception that is rethrown after
        // the shut-down.
        if (const char* error = uiInit(&arena->options)) throw runtime::IllegalStateException(std::string(error));

        uiWindow* window = uiNewWindow(mainWindowTitle, 450, 450, 0);
        uiWindowSetMargined(window, 1);
        uiWindowSetResizeable(window, 0);
        setWindowIcon(window);
        uiBox* box = uiNewVerticalBox();
        uiBoxSetPadded(box, 1);
        uiWindowSetChild(window, box);

        // Without the controller driver only a reinstall prompt shows, and neither the QR refresh
        // nor the count task starts.
        if (xboxEmulator_->isAvailable()) {
            uiBoxAppend(box, uiNewLabel("Scan the code using Kestrova on your phone."), 0);
            uiArea* area = uiNewArea(arena->qrAreaHandler.get());
            startNetworkChangeListener(arena->qrAreaHandler, area);
            uiBoxAppend(box, area, 1);
            uiLabel* deviceCount = uiNewLabel("Connected devices: 0");
            uiBoxAppend(box, deviceCount, 0);
            arena->deviceCountLabel.watch(deviceCount);
            // Launched into the application scope, so the application step of shutDown ends it.
            scope_->launch(updateDeviceCount(connectionManager_->connectionCount(), &arena->deviceCountLabel));
        } else {
            uiBoxAppend(box, uiNewLabel("Kestrova needs to be reinstalled on your PC."), 0);
            uiButton* install = uiNewButton("Install");
            uiButtonOnClicked(install, onInstallClicked, nullptr);
            appendButtonRow(box, install);
        }
        uiButton* licenses = uiNewButton("Open-source licenses");
        uiButtonOnClicked(licenses, onLicensesClicked, nullptr);
        appendButtonRow(box, licenses);

        uiWindowOnClosing(window, onMainWindowClosing, nullptr);
        uiControlShow(window);
        // Blocks until onMainWindowClosing calls uiQuit.
        uiMain();
        uiUninit();
    };
    std::exception_ptr failure;
    try {
        // A failed start is held rather than thrown, so the shut-down below still runs.
        runWindow();
    } catch (...) {
        failure = std::current_exception();
    }
    // Also after a failed start: the services built so far end in order
    // before the error ends the program.
    co_await shutDown();
    // The window's error surfaces only after every component has stopped.
    if (failure) std::rethrow_exception(failure);
}
