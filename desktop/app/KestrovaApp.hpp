#pragma once
/// The application object: builds every long-lived component in order on the
/// main thread, starts the services, runs the main window, and shuts the
/// components down in order once the window has closed.
///
///   KestrovaApp app(dispatchers);  // driver, settings, port, listener, routes
///   co_await app.setupUi();        // returns after the window closed and everything stopped
///
/// Shut-down, one owner at a time, each cancelled and joined before the next:
/// the iPhone route, the Android route, the connection manager's handshakes,
/// the virtual controllers (removed, driver connection closed), and last the
/// application's own scope (listener, device count, QR refresh).
///
/// Thread-safety: construction and `setupUi` on the main thread; the fields
/// are written once, before any task reads them.

#include <memory>

#include "CommonLibraries/settings/MySettings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/app/ShutDownSteps.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/network/ConnectionManager.hpp"
#include "desktop/qr/QrAreaHandler.hpp"
#include "desktop/ui/ControlWatch.hpp"
#include "desktop/usb/android/AdbServer.hpp"
#include "desktop/usb/iphone/IosServer.hpp"
#include "desktop/windows/WindowsXboxEmulator.hpp"
#include "platform/ui/Ui.hpp"
#include "runtime/ScopeHandle.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

class KestrovaApp {
public:
    /// Raises the first error of a component's construction. `stepEnded`
    /// hears the end of each shut-down step.
    explicit KestrovaApp(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                         ShutDownStepEnded stepEnded = [](std::string_view) {});
    KestrovaApp(const KestrovaApp&) = delete;
    KestrovaApp& operator=(const KestrovaApp&) = delete;

    /// Supervising, no parent, on the I/O pool: the start tasks, the device
    /// count and the QR refresh run here.
    const std::shared_ptr<runtime::TaskScope>& scope() const noexcept { return scope_.scope(); }

    /// Shows the main window and runs the UI loop until it closes, then shuts
    /// everything down. Raises libui's text when the UI cannot start, and the
    /// first QR update's error, both before any window shows and after the
    /// same shut-down.
    runtime::Task<void> setupUi();

    /// Cancels a component's scope and waits until all its tasks have ended;
    /// never fails.
    static runtime::Task<void> cancelAndJoin(runtime::TaskScope& scope) { co_await scope.cancelAndJoin(); }
    /// The same for a scope that its owner holds through a handle.
    static runtime::Task<void> cancelAndJoin(runtime::ScopeHandle& scope) { co_await scope.close(); }

    /// Posts every connection count to the label, while it exists.
    static runtime::Task<void> updateDeviceCount(ConnectionCount counts, ControlWatch<uiLabel>* label);

private:
    /// Shows the first QR code now and launches its refresh in `scope()`.
    void startNetworkChangeListener(const std::shared_ptr<QrAreaHandler>& handler, uiArea* area);
    runtime::Task<void> shutDown();

    const ShutDownStepEnded stepEnded_;
    runtime::SocketSelector selector_;
    const std::shared_ptr<WindowsXboxEmulator> xboxEmulator_;
    com::marvolde::common::settings::MySettingsFactory settingsFactory_;
    const std::unique_ptr<com::marvolde::common::settings::Settings> settings_;
    const std::unique_ptr<ConnectionManager> connectionManager_;
    const std::unique_ptr<AdbServer> adbServer_;
    const std::unique_ptr<IosServer> iosServer_;
    // Made last, once every component stands: a start that fails on the way
    // leaves no scope behind that nothing closes.
    runtime::ScopeHandle scope_;
};
