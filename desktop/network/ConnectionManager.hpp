#pragma once
/// The network route's listener with its persisted port, the network
/// handshake, and the registry of live connections of every route.
///
///   ConnectionManager manager(dispatchers, selector, emulator, *settings);  // fixes and stores the port
///   appScope->launch(manager.start());                                     // listens on manager.port()
///   co_await manager.connectionCount().observe([](std::int32_t count) { show(count); });
///   // shut-down:
///   manager.scope()->cancel(); co_await manager.scope()->join();          // ends open handshakes
///   co_await manager.endConnections();                                   // after the last step
///
/// The port is the stored "connectionport" when both a UDP socket and the
/// listener's TCP socket can bind it, otherwise one the operating system picks
/// that both can bind (also on the first run, and for a stored value outside
/// 1..65535); it is written back at every start. The listener's socket is
/// bound by the constructor and held until the accept loop ends (or the
/// manager goes), so a port held by another socket in any way is refused,
/// and none can take it in between.
/// `start` listens on that socket, on every IPv4 interface, takes every connection waiting
/// in the listen queue at each wake-up, and hands each accepted socket to a
/// handshake task in `scope()`: hello in, UDP socket opened, connection
/// registered, reply out. A failed handshake closes what it opened. A peer
/// that sends no hello within the deadline, or that has waited longest when
/// too many wait, is closed without a word. Expected accept failures are
/// retried at once, and after a short pause while they keep coming.
///
/// Lifetime: the accept loop and the handshakes hold what they use, the
/// selector aside, which must outlive them; connections live on without the
/// manager until `endConnections`.
/// Thread-safety: the registry operations are safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "CommonLibraries/settings/Settings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/network/PendingHandshakes.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

/// How long a network handshake waits for its hello, and how many may wait
/// at once (beyond that, the one that has waited longest is closed).
struct HandshakeLimits {
    std::chrono::steady_clock::duration helloDeadline = std::chrono::seconds(10);
    std::size_t maxPending = 64;
};

class ConnectionManager {
public:
    /// Probes the stored port and binds the listener's socket to the port in
    /// use, stores that port, and hands the registry to `xboxEmulator`. Errors of the settings store, and a failing probe of
    /// a port of the system's choosing, are passed on.
    ConnectionManager(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                      runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator,
                      com::marvolde::common::settings::Settings& settings, HandshakeLimits limits = {});
    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    /// The TCP port that phones on the local network connect to.
    std::int32_t port() const noexcept { return port_; }

    /// Supervising, no parent, on the I/O pool: the network handshakes run here.
    const std::shared_ptr<runtime::TaskScope>& scope() const noexcept { return route_->scope; }

    /// Listens on the socket bound by the constructor and accepts until
    /// cancelled, or until an unexpected error (passed on; a failure to close
    /// the listener then travels with it as a suppressed error).
    runtime::Task<void> start();

    /// How many handshakes wait for their hello now.
    std::size_t pendingHandshakes() const { return route_->pending.size(); }

    /// Registers `connection`; a newer connection with the same id replaces the older.
    void addConnection(std::shared_ptr<PhoneConnection> connection);
    void removeConnection(std::string_view controllerId) { route_->registry.remove(controllerId); }
    std::shared_ptr<PhoneConnection> getConnection(std::string_view controllerId) const {
        return route_->registry.get(controllerId);
    }
    /// The close function for a connection that will be registered under `controllerId`.
    CloseFunction closeFunction(std::string controllerId) const {
        return route_->registry.closeFunction(std::move(controllerId));
    }

    /// The registry itself, for the routes that register their connections in it.
    ConnectionRegistry& registry() noexcept { return route_->registry; }
    runtime::ReadOnlyObservable<ConnectionMap> connections() const { return route_->registry.connections(); }
    ConnectionCount connectionCount() const { return route_->registry.count(); }

    /// The last step of the program's shut-down: cancels and joins the scope
    /// of every connection ever registered, by any route, that is still alive
    /// (connections registered later are cancelled at once), so that no
    /// connection task outlives the pools and the selector.
    runtime::Task<void> endConnections();

private:
    /// What the accept loop and the handshakes share with the manager; they
    /// hold it, so they never reach into a manager that is gone.
    struct Route {
        Route(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
              runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator, HandshakeLimits limits)
            : dispatchers(dispatchers),
              selector(selector),
              xboxEmulator(std::move(xboxEmulator)),
              scope(runtime::TaskScope::create(dispatchers.io.executor())),
              limits(limits),
              pending(limits.maxPending) {}

        com::marvolde::common::utils::AppCoroutineDispatchers dispatchers;
        runtime::SocketSelector& selector;
        std::shared_ptr<XboxEmulator> xboxEmulator;
        std::shared_ptr<runtime::TaskScope> scope;
        ConnectionRegistry registry;
        const HandshakeLimits limits;
        PendingHandshakes pending;
    };

    /// `checkPort(saved)`, or, when the socket layer refuses it, `systemChosenPort()`.
    runtime::TcpListener bindListener(std::uint16_t saved);
    /// The listener's socket, not listening yet, bound on every IPv4 interface
    /// to the port that a UDP socket there gets for `port` (0: any free one).
    runtime::TcpListener checkPort(std::uint16_t port);
    /// `checkPort(0)`, picked again a few times while the pick is held for TCP.
    runtime::TcpListener systemChosenPort();
    static runtime::Task<void> acceptLoop(std::shared_ptr<Route> route, runtime::TcpListener listener);
    static runtime::Task<void> handshake(std::shared_ptr<Route> route, runtime::TcpSocket socket);

    const std::shared_ptr<Route> route_;
    /// Bound from construction on, so that no other socket takes the port
    /// before `start` listens on it.
    runtime::TcpListener listener_;
    const std::int32_t port_;
};
