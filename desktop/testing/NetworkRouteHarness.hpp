#pragma once
/// The network route on loopback for a test: pools, a selector, settings in
/// a temporary folder with a reserved port, a back end of type `Emulator`
/// (built from the dispatchers), and a started `ConnectionManager`.
///
///   class RouteTest : public testing::Test, protected NetworkRouteHarness<RecordingXboxEmulator> {};
///   TEST_F(RouteTest, Hello) {
///       auto phone = connectPhone();
///       runtime::runBlocking(phone->handshake(idBytes));
///   }
///
/// The destructor cancels and joins the app scope, the manager's and the
/// back end's, then ends the connections still alive; `stop` does it earlier
/// for a test that checks what is left.
/// Thread-safety: not shared; the members are as safe as their own types.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include "CommonLibraries/settings/MySettings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/network/ConnectionManager.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/TemporaryFolder.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/TaskScope.hpp"
#include "runtime/ThreadPool.hpp"

template <typename Emulator>
class NetworkRouteHarness {
public:
    explicit NetworkRouteHarness(HandshakeLimits limits = {})
        : manager(std::make_unique<ConnectionManager>(dispatchers, selector, emulator, settings, limits)) {
        app->launch(manager->start());
    }
    ~NetworkRouteHarness() { stop(); }
    NetworkRouteHarness(const NetworkRouteHarness&) = delete;
    NetworkRouteHarness& operator=(const NetworkRouteHarness&) = delete;

    /// Cancels and joins the route's scopes, then ends the connections still
    /// alive, as the program does at its end; safe to repeat.
    void stop() {
        for (const auto& scope : {app, manager->scope(), emulator->scope()}) {
            scope->cancel();
            runtime::runBlocking(scope->join());
        }
        runtime::runBlocking(manager->endConnections());
    }

    /// Connects a phone; the listener opens a moment after `start` is launched.
    std::unique_ptr<PhoneSimulator> connectPhone() { return connectPhone(selector); }

    /// Connects a phone whose sockets `phoneSelector` serves (one that outlives this harness).
    std::unique_ptr<PhoneSimulator> connectPhone(runtime::SocketSelector& phoneSelector) {
        std::unique_ptr<PhoneSimulator> phone;
        std::optional<boost::system::system_error> refused;
        const bool connected = eventually([&] {
            try {
                phone = runtime::runBlocking(
                    PhoneSimulator::connect(phoneSelector, {boost::asio::ip::address_v4::loopback(), port()}));
                return true;
            } catch (const boost::system::system_error& error) {
                if (error.code() != boost::asio::error::connection_refused) throw;
                refused = error;
                return false;
            }
        });
        if (!connected) throw *refused;
        return phone;
    }

    std::uint16_t port() const { return static_cast<std::uint16_t>(manager->port()); }

    // Outlives the pools: a connection that is still ending closes its sockets when they stop.
    runtime::SocketSelector selector;
    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    TemporaryFolder folder;
    com::marvolde::common::settings::MySettings settings{folder.path() / "default.json"};
    std::shared_ptr<Emulator> emulator = std::make_shared<Emulator>(dispatchers);
    std::unique_ptr<ConnectionManager> manager =
        std::make_unique<ConnectionManager>(dispatchers, selector, emulator, settings);
    std::shared_ptr<runtime::TaskScope> app = runtime::TaskScope::create(io.executor());
};
