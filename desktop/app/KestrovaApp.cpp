/*
 * Builds the application's components in member order, then starts the listener and both device
 * routes in the application scope. Shut-down runs in a fixed order: each step waits until its
 * owner has finished, then reports its name through stepEnded_, and the network connections end
 * last.
 */
#include "desktop/app/KestrovaApp.hpp"

#include "desktop/qr/QrCodeUpdate.hpp"

using com::marvolde::common::utils::AppCoroutineDispatchers;

// Members are initialised in declaration order, and this list follows it: the manager needs
// settings_ and selector_, and both routes need the manager's registry. Reordering the fields
// would hand them objects not yet built.
KestrovaApp::KestrovaApp(const AppCoroutineDispatchers& dispatchers, ShutDownStepEnded stepEnded)
    : stepEnded_(std::move(stepEnded)),
      xboxEmulator_(std::make_shared<WindowsXboxEmulator>(dispatchers)),
      settingsFactory_("Marvolde\\Kestrova"),
      settings_(settingsFactory_.getByName("default")),
      connectionManager_(std::make_unique<ConnectionManager>(dispatchers, selector_, xboxEmulator_, *settings_)),
      adbServer_(std::make_unique<AdbServer>(dispatchers, connectionManager_->registry(), selector_, xboxEmulator_)),
      iosServer_(std::make_unique<IosServer>(dispatchers, connectionManager_->registry(), selector_, xboxEmulator_)),
      scope_(dispatchers.io.executor()) {
    // The accept loop runs in the application's scope, not the manager's.
    scope_->launch(connectionManager_->start());
    // The two routes only launch their watchers into their own scopes.
    scope_->launch([adb = adbServer_.get()]() -> runtime::Task<void> {
        adb->start();
        co_return;
    });
    scope_->launch([ios = iosServer_.get()]() -> runtime::Task<void> {
        ios->start();
        co_return;
    });
}

void KestrovaApp::startNetworkChangeListener(const std::shared_ptr<QrAreaHandler>& handler, uiArea* area) {
    startQrCodeRefresh(*scope(), connectionManager_->port(), handler, area);
}

runtime::Task<void> KestrovaApp::shutDown() {
    // Both routes were built with the manager's registry and the emulator, so they stop before
    // either of those.
    co_await cancelAndJoin(iosServer_->scope());
    stepEnded_("iPhone route");
    co_await adbServer_->close();
    stepEnded_("Android route");
    co_await cancelAndJoin(*connectionManager_->scope());
    stepEnded_("handshakes");
    co_await cancelAndJoin(*xboxEmulator_->scope());
    stepEnded_("controllers");
    co_await cancelAndJoin(scope_);
    stepEnded_("application");
    // Last: network connections run in scopes of their own that no step above ends.
    co_await connectionManager_->endConnections();
    stepEnded_("connections");
}
