// The iPhone route against the real libusbmuxd, which talks to a fake usbmuxd
// on loopback: USB devices are tunnelled to phone apps on loopback ports,
// network devices are reached on port 64384 of their loopback address.
#include "desktop/usb/iphone/IosServer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <gtest/gtest.h>

#include "desktop/connection/ControllerId.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "desktop/usb/UsbPhone.hpp"
#include "desktop/usb/iphone/testing/FakeUsbmuxd.hpp"
#include "desktop/usb/iphone/testing/PhoneApp.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// `id` is the registry key the tests expect for a phone that greets with `idBytes`.
const Bytes idBytes{0x0A, 0xFF, 0x00};
const std::string id = "0aff00";

/// A loopback address of this process's own: network devices are reached on
/// the fixed phone port, which tests in other processes bind too.
asio::ip::address_v4 ownLoopbackAddress() {
    // Seeded from the pid and a random device, so parallel test processes are unlikely to pick the
    // same address. Each byte stays within 1 to 254.
    std::mt19937 random(static_cast<unsigned>(::getpid()) ^ std::random_device()());
    std::uniform_int_distribution<int> byte(1, 254);
    return asio::ip::address_v4({127, static_cast<std::uint8_t>(byte(random)), static_cast<std::uint8_t>(byte(random)),
                                 static_cast<std::uint8_t>(byte(random))});
}

class IosServerTest : public testing::Test {
protected:
    // The daemon is up before libusbmuxd first connects: it never retries TCP.
    IosServerTest() {
        // The overwrite flag 1 replaces any earlier value. The variable must be set before
        // `start`, when libusbmuxd first connects.
        setenv("USBMUXD_SOCKET_ADDRESS", daemon.socketAddress().c_str(), 1);
        emulator->setConnections(registry.connections());
    }

    ~IosServerTest() override {
        // The server's scope is closed before the emulator's scope is cancelled and joined. The
        // server's connections were given that emulator.
        stop();
        emulator->scope()->cancel();
        runtime::runBlocking(emulator->scope()->join());
    }

    void start() {
        server->start();
        // `start` returns at once. Waiting for exactly one listener on the daemon means later
        // `attach` calls reach a subscribed route.
        ASSERT_TRUE(eventually([&] { return daemon.listenerCount() == 1; }));
    }

    /// Closes the server's scope (safe to repeat).
    void stop() {
        // The destructor calls `stop` as well, so a test that stopped the server already returns
        // here without closing the scope again.
        if (stopped) return;
        stopped = true;
        runtime::runBlocking(server->scope().close());
    }

    bool registered(const std::string& controllerId) {
        // Registration happens on the server's threads, so both checks poll with `eventually`
        // instead of reading once.
        return eventually([&] { return registry.get(controllerId) != nullptr; });
    }

    bool unregistered(const std::string& controllerId) {
        return eventually([&] { return registry.get(controllerId) == nullptr; });
    }

    /// A phone app behind a USB device, greeted with `idBytes`.
    std::unique_ptr<PhoneApp> connectUsbPhone(std::uint32_t deviceId, const std::string& udid) {
        // Port 0 lets the system choose a free loopback port. The fake daemon tunnels this
        // device's connects to that port.
        auto app = PhoneApp::listen({asio::ip::address_v4::loopback(), 0});
        daemon.attach(FakeUsbmuxd::usbDevice(deviceId, udid, app->endpoint()));
        EXPECT_TRUE(app->accept());
        // Only the size of the reply is checked here; its bytes are checked in the hello test.
        EXPECT_EQ(app->hello(idBytes).size(), 8u);
        EXPECT_TRUE(registered(id));
        return app;
    }

    FakeUsbmuxd daemon;
    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    runtime::SocketSelector selector;
    ConnectionRegistry registry;
    std::shared_ptr<RecordingXboxEmulator> emulator = std::make_shared<RecordingXboxEmulator>(dispatchers);
    std::unique_ptr<IosServer> server = std::make_unique<IosServer>(dispatchers, registry, selector, emulator);
    bool stopped = false;
};

TEST_F(IosServerTest, AUsbPhoneIsTunnelledToThePhonePortAndFeedsItsController) {
    start();
    auto app = connectUsbPhone(1, "usb-phone");

    // The daemon records each connect request with the device id and port exactly as they were
    // sent.
    const auto connects = daemon.connectRequests();
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects[0].deviceId, 1u);
    EXPECT_EQ(connects[0].portNumber, 33019u);  // 64384 in network byte order

    // A state reaches a controller once the emulator has made one for the new entry.
    ASSERT_TRUE(emulator->waitForController(id));
    com::kestrova::common::core::ControllerState state;
    state.a = true;
    const auto payload = PhoneSimulator::encodeState(state);
    app->send(PhoneSimulator::encodeFrame(1, payload, PhoneSimulator::SequenceNumbers::with, 1));
    // The emulator records its calls as strings. The test waits for "update " plus the id, then
    // checks that the latest state has `a` set.
    ASSERT_TRUE(emulator->waitUntil(
        [](const auto& calls) { return std::find(calls.begin(), calls.end(), "update " + id) != calls.end(); }));
    EXPECT_TRUE(emulator->states(id).back().a);
}

TEST_F(IosServerTest, TheHelloIsAnsweredWithThePlatformCodeOnlyForVersionsAboveZero) {
    struct Case {
        PhoneProtocolVersion version;
        Bytes idBytes;
        Bytes reply;
    };
    // Each case gets its own device id and UDID, so every hello starts a new device task. The
    // reply for version {1, 0} is one byte shorter than the other two.
    const std::vector<Case> cases{
        {{1, 3}, {0x0A, 0xFF, 0x00}, {0x08, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}},
        {{1, 0}, {0x01}, {0x07, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}},
        {{1, 3}, {}, {0x08, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}},
    };
    start();
    std::uint32_t deviceId = 1;
    std::vector<std::unique_ptr<PhoneApp>> apps;
    for (const auto& [version, helloId, reply] : cases) {
        auto app = PhoneApp::listen({asio::ip::address_v4::loopback(), 0});
        daemon.attach(FakeUsbmuxd::usbDevice(deviceId, "phone-" + std::to_string(deviceId), app->endpoint()));
        ++deviceId;
        ASSERT_TRUE(app->accept());
        EXPECT_EQ(app->hello(helloId, version), reply);
        // The whole payload names the phone, an empty one the empty id.
        EXPECT_TRUE(registered(controllerIdOf(helloId)));
        // The apps are kept so their connections stay open until the test ends.
        apps.push_back(std::move(app));
    }
}

TEST_F(IosServerTest, NetworkDevicesAreReachedOnThePhonePortOfTheirAddressWhateverPortTheyGive) {
    // Both apps listen on the fixed phone port. The address given to the daemon carries port 9,
    // which the route replaces.
    const std::vector<tcp::endpoint> phones{{ownLoopbackAddress(), usb::phonePort},
                                            {asio::ip::address_v6::loopback(), usb::phonePort}};
    start();
    std::uint32_t deviceId = 10;
    for (const auto& phone : phones) {
        SCOPED_TRACE(phone.address().to_string());
        auto app = PhoneApp::listen(phone);
        daemon.attach(FakeUsbmuxd::networkDevice(deviceId, "net-" + std::to_string(deviceId),
                                                 FakeUsbmuxd::bsdAddress({phone.address(), 9})));
        ASSERT_TRUE(app->accept());
        EXPECT_EQ(app->hello(idBytes).size(), 8u);
        EXPECT_TRUE(registered(id));
        // Freed for the next test: the remove ends the connection.
        daemon.detach(deviceId++);
        EXPECT_TRUE(app->waitForHangUp());
        EXPECT_TRUE(unregistered(id));
    }
    // Network devices are reached directly, so the daemon received no connect request at all.
    EXPECT_TRUE(daemon.connectRequests().empty());
}

TEST_F(IosServerTest, ASecondAddForAUdidWithATaskStartsNothing) {
    start();
    auto usbApp = connectUsbPhone(1, "same-udid");
    // A network device and then a USB device arrive with the UDID already held by device 1's task.
    // Neither may start a task.
    auto networkApp = PhoneApp::listen({ownLoopbackAddress(), usb::phonePort});
    daemon.attach(FakeUsbmuxd::networkDevice(2, "same-udid", FakeUsbmuxd::bsdAddress(networkApp->endpoint())));
    daemon.attach(FakeUsbmuxd::usbDevice(3, "same-udid", usbApp->endpoint()));
    // Events are handled in order: once a later device is served, these two have been handled.
    auto laterApp = PhoneApp::listen({asio::ip::address_v4::loopback(), 0});
    daemon.attach(FakeUsbmuxd::usbDevice(4, "later", laterApp->endpoint()));
    ASSERT_TRUE(laterApp->accept());

    // Nothing connects to the network app within 300 ms, and device 3 never gets a usbmuxd
    // connect.
    EXPECT_FALSE(networkApp->accept(300ms));
    for (const auto& connect : daemon.connectRequests()) EXPECT_NE(connect.deviceId, 3u);
}

TEST_F(IosServerTest, ARemoveCancelsTheDeviceTaskAndClosesItsConnection) {
    start();
    auto app = connectUsbPhone(1, "removed");
    daemon.detach(1);
    EXPECT_TRUE(app->waitForHangUp());
    EXPECT_TRUE(unregistered(id));
    // The daemon's tunnel for device 1 closes once the cancelled task's socket has closed.
    EXPECT_TRUE(eventually([&] { return daemon.openTunnelCount() == 0; }));
    // No further attempt: the task has ended.
    const auto connects = daemon.connectRequests().size();
    // 1.5 seconds is longer than the one-second retry pause, so a task that was still looping
    // would have connected again by then.
    EXPECT_FALSE(app->accept(1500ms));
    EXPECT_EQ(daemon.connectRequests().size(), connects);
}

TEST_F(IosServerTest, OtherEventCodesAndUnsupportedFamiliesChangeNothingAndLaterEventsAreServed) {
    start();
    auto app = connectUsbPhone(1, "paired");
    testing::internal::CaptureStderr();
    daemon.pair(1);  // reaches the route as code 3
    // Family 23 is neither 2 nor 30, so this add is reported and skipped.
    daemon.attach(FakeUsbmuxd::networkDevice(2, "family-23", {16, 23, 0xFB, 0x80, 127, 0, 0, 1}));
    auto laterApp = PhoneApp::listen({asio::ip::address_v4::loopback(), 0});
    daemon.attach(FakeUsbmuxd::usbDevice(3, "later", laterApp->endpoint()));
    // Accepting the later app shows that the events before it were handled and that the
    // subscription kept running.
    ASSERT_TRUE(laterApp->accept());
    const auto reported = testing::internal::GetCapturedStderr();

    EXPECT_NE(reported.find("family-23 not served: Unsupported address family: 23"), std::string::npos);
    // The pair event left the first phone registered.
    EXPECT_NE(registry.get(id), nullptr);
    for (const auto& connect : daemon.connectRequests()) EXPECT_NE(connect.deviceId, 2u);
}

TEST_F(IosServerTest, AnUnansweredPhonePortIsTriedOnceASecond) {
    start();
    daemon.attach(FakeUsbmuxd::usbDevice(1, "no-app", std::nullopt));
    // With no app behind the device, each connect fails and the task waits its pause before trying
    // again. The 900 ms bound leaves slack below the one-second pause.
    ASSERT_TRUE(eventually([&] { return daemon.connectRequests().size() >= 2; }));
    const auto connects = daemon.connectRequests();
    EXPECT_GE(connects[1].receivedAt - connects[0].receivedAt, 900ms);

}

TEST_F(IosServerTest, APhoneThatHangsUpIsConnectedAgainASecondLater) {
    start();
    auto app = connectUsbPhone(1, "hangs-up");
    // Timed from the events: the hang-up, and the daemon's receipt of the next connect.
    const auto connectsBefore = daemon.connectRequests().size();
    // The hang-up time is taken before `hangUp`, so the measured gap can only be longer than the
    // task's real wait.
    const auto hungUp = std::chrono::steady_clock::now();
    app->hangUp();
    EXPECT_TRUE(unregistered(id));
    ASSERT_TRUE(app->accept());
    const auto connects = daemon.connectRequests();
    ASSERT_GT(connects.size(), connectsBefore);
    // Index `connectsBefore` is the first connect the daemon received after the hang-up.
    EXPECT_GE(connects[connectsBefore].receivedAt - hungUp, 900ms);
    EXPECT_EQ(app->hello(idBytes).size(), 8u);
    EXPECT_TRUE(registered(id));
}

TEST_F(IosServerTest, AFirstFrameThatIsNoHelloClosesTheSocketAtOnceAndEndsTheDeviceTask) {
    start();
    auto app = PhoneApp::listen({asio::ip::address_v4::loopback(), 0});
    daemon.attach(FakeUsbmuxd::usbDevice(1, "bad-hello", app->endpoint()));
    ASSERT_TRUE(app->accept());
    testing::internal::CaptureStderr();
    // This first frame is not a hello. Reading the hello fails, the socket is closed and the
    // device task ends. The error line is matched by its "Check failed." text.
    app->send(PhoneSimulator::encodeFrame(2, idBytes, PhoneSimulator::SequenceNumbers::with));
    EXPECT_TRUE(app->waitForHangUp());
    // No reconnect within 1.5 seconds shows that the task ended instead of retrying.
    EXPECT_FALSE(app->accept(1500ms));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Check failed."), std::string::npos);
    // The full connection list is empty: without an accepted hello, nothing was registered.
    EXPECT_EQ(registry.connections().value()->size(), 0u);
}

TEST_F(IosServerTest, ShutDownWithAConnectedPhoneLeavesNoRegistryEntry) {
    start();
    auto app = connectUsbPhone(1, "connected");
    stop();
    // `stop` waits until the scope is closed, so by then every connection has left the registry
    // and libusbmuxd's listener is gone.
    EXPECT_EQ(registry.get(id), nullptr);
    EXPECT_TRUE(app->waitForHangUp());
    EXPECT_EQ(daemon.listenerCount(), 0u);
}

}  // namespace

namespace {

// On Linux the real usbmuxd hands out Unix-domain tunnels, already non-blocking.
TEST(TunnelSocketTest, AUnixDomainTunnelIsServedAsATcpSocket) {
    int ends[2];
    // `ends[0]` goes to `wrapTcp`, which owns it from then on. `ends[1]` is the peer, written and
    // read directly and closed by hand after the selector's block.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    {
        runtime::SocketSelector selector;
        auto socket = selector.wrapTcp(ends[0], usb::address(), usb::address());
        const Bytes sent{1, 2, 3};
        ASSERT_EQ(::write(ends[1], sent.data(), sent.size()), 3);
        auto input = socket.openReadStream();
        auto output = socket.openWriteStream();
        // `readExact(3)` completes once three bytes have arrived, and `unread()` holds exactly
        // those bytes.
        auto received = runtime::runBlocking(input.readExact(3));
        EXPECT_EQ(Bytes(received.unread().begin(), received.unread().end()), sent);
        output.write(sent);
        runtime::runBlocking(output.flush());
        Bytes back(3);
        // The peer's end is non-blocking, so the read is retried until `flush` has delivered all
        // three bytes.
        ASSERT_TRUE(eventually([&] { return ::read(ends[1], back.data(), back.size()) == 3; }));
        EXPECT_EQ(back, sent);
        // Closes `ends[0]` inside the block, before the selector is destroyed at its end.
        socket.close();
    }
    ::close(ends[1]);
}

}  // namespace
