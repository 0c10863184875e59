#pragma once
/// The network route's listener with its persisted port, the network
/// handshake, and the registry of live connections of every route.
///
///   ConnectionManager manager(dispatchers, selector, emulator, *settings);  // fixes and stores the port
///   appScope->launch(manager.start());                                     // listens on manager.port()
///   co_await manager.connectionCount().observe([](std::int32_t count) { show(count); });
///   // shut-down:
///   manager.scope()->cancel(); co_await manager.scope()->join();          // ends open handshakes
///
/// The port is the stored "connectionport" when a UDP socket can bind it,
/// otherwise one the operating system picks (also on the first run, and for
/// a stored value outside 1..65535); it is written back at every start.
/// `start` listens on every IPv4 interface and hands each accepted socket to
/// a handshake task in `scope()`: hello in, UDP socket opened, connection
/// registered, reply out. A failed handshake closes what it opened. Expected
/// accept failures are retried at once, and after a short pause while they
/// keep coming.
///
/// Lifetime: `start` must have ended and `scope()` been cancelled and joined
/// before the manager is destroyed; connections live on without it.
/// Thread-safety: the registry operations are safe from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CommonLibraries/settings/Settings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

class ConnectionManager {
public:
    /// Probes the stored port, stores the port in use, and hands the registry
    /// to `xboxEmulator`. Errors of the settings store, and a failing probe of
    /// a port of the system's choosing, are passed on.
    ConnectionManager(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                      runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator,
                      com::marvolde::common::settings::Settings& settings);
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    /// The TCP port that phones on the local network connect to.
    std::int32_t port() const noexcept { return port_; }

    /// Supervising, no parent, on the I/O pool: the network handshakes run here.
    const std::shared_ptr<runtime::TaskScope>& scope() const noexcept { return scope_; }

    /// Listens and accepts until cancelled, or until an unexpected error (passed on).
    runtime::Task<void> start();

    void addConnection(std::shared_ptr<PhoneConnection> connection) { registry_.add(std::move(connection)); }
    void removeConnection(std::string_view controllerId) { registry_.remove(controllerId); }
    std::shared_ptr<PhoneConnection> getConnection(std::string_view controllerId) const {
        return registry_.get(controllerId);
    }
    /// The close function for a connection that will be registered under `controllerId`.
    CloseFunction closeFunction(std::string controllerId) const {
        return registry_.closeFunction(std::move(controllerId));
    }

    /// The registry itself, for the routes that register their connections in it.
    ConnectionRegistry& registry() noexcept { return registry_; }
    runtime::ReadOnlyObservable<ConnectionMap> connections() const { return registry_.connections(); }
    ConnectionCount connectionCount() const { return registry_.count(); }

private:
    /// The port a UDP socket on every IPv4 interface gets for `port` (0: any free one).
    std::uint16_t checkPort(std::uint16_t port);
    runtime::Task<void> handshake(runtime::TcpSocket socket);

    const com::marvolde::common::utils::AppCoroutineDispatchers dispatchers_;
    runtime::SocketSelector& selector_;
    const std::shared_ptr<XboxEmulator> xboxEmulator_;
    const std::shared_ptr<runtime::TaskScope> scope_;
    ConnectionRegistry registry_;
    std::int32_t port_ = 0;
};
