// Handshakes that never send a hello: each is closed after the deadline, at
// most a fixed number wait at once, and a real phone is served meanwhile.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "desktop/network/ConnectionManager.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/NetworkRouteHarness.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "platform/posix/DescriptorLimit.hpp"
#include "platform/posix/testing/OpenDescriptors.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

using boost::asio::ip::address_v4;

namespace {

const std::vector<std::uint8_t> idBytes = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};
const std::string id = "0a1b2c3d4e5f6071";

using Route = NetworkRouteHarness<RecordingXboxEmulator>;

/// `count` peers that connect and send nothing.
runtime::Task<std::vector<runtime::TcpSocket>> idlePeers(runtime::SocketSelector& selector, std::uint16_t port,
                                                         int count) {
    std::vector<runtime::TcpSocket> peers;
    const boost::asio::ip::tcp::endpoint pc(address_v4::loopback(), port);  // outlives each connect, which keeps a reference
    for (int i = 0; i < count; ++i) {
        auto connecting = selector.connectTcp(pc);
        peers.push_back(co_await std::move(connecting));
    }
    co_return peers;
}

/// True once the PC has closed its end of `peer`.
bool closedByThePc(const runtime::TcpSocket& peer) {
    try {
        runtime::runBlocking(peer.openReadStream().readByte());
    } catch (const runtime::EndOfDataException&) {
        return true;
    }
    return false;
}

/// A phone whose handshake is done and whose controller is plugged in.
std::unique_ptr<PhoneSimulator> servedPhone(Route& route) {
    auto phone = route.connectPhone();
    runtime::runBlocking(phone->handshake(idBytes));
    EXPECT_TRUE(route.emulator->waitForController(id));
    return phone;
}

TEST(HandshakeLimitsTest, APeerThatSendsNoHelloIsClosedQuietlyAfterTheDeadline) {
    constexpr auto deadline = std::chrono::milliseconds(100);
    Route route({.helloDeadline = deadline});
    auto phone = route.connectPhone();  // also waits until the listener is open
    testing::internal::CaptureStderr();
    // Timed from before the connect, so the time measured is never shorter than the wait.
    const auto connecting = std::chrono::steady_clock::now();
    auto peers = runtime::runBlocking(idlePeers(route.selector, route.port(), 1));

    EXPECT_TRUE(closedByThePc(peers.front()));
    EXPECT_GE(std::chrono::steady_clock::now() - connecting, deadline);
    EXPECT_TRUE(eventually([&] { return route.manager->pendingHandshakes() == 0; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(HandshakeLimitsTest, TheSixtyFifthWaitingHandshakeClosesTheOldest) {
    // A deadline that no slow run reaches: only the count closes a peer here.
    Route route({.helloDeadline = std::chrono::minutes(10)});
    servedPhone(route)->close();  // the listener is open
    std::vector<runtime::TcpSocket> peers;
    for (std::size_t i = 1; i <= 64; ++i) {
        peers.push_back(runtime::runBlocking(idlePeers(route.selector, route.port(), 1)).front());
        ASSERT_TRUE(eventually([&] { return route.manager->pendingHandshakes() == i; }));  // in this order
    }
    auto newest = route.connectPhone();
    EXPECT_TRUE(closedByThePc(peers.front()));
    EXPECT_EQ(route.manager->pendingHandshakes(), 64u);

    // The others still wait for their hello: the newest is served.
    runtime::runBlocking(newest->handshake(idBytes));
    EXPECT_TRUE(route.emulator->waitForController(id));
    for (auto& peer : peers) peer.close();
}

TEST(HandshakeLimitsTest, ARealPhoneIsServedDuringAFloodOfIdleConnections) {
    kestrova::platform::raiseDescriptorLimit();
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);

    Route route;
    servedPhone(route)->close();  // the listener is open
    const auto before = kestrova::platform::openDescriptors().size();
    auto flood = runtime::runBlocking(idlePeers(route.selector, route.port(), 1000));
    auto phone = servedPhone(route);

    // The PC holds at most 64 of them: the flood's own ends, those, and the phone's.
    EXPECT_TRUE(eventually([&] { return kestrova::platform::openDescriptors().size() <= before + 1000 + 64 + 4; }));
    EXPECT_LE(route.manager->pendingHandshakes(), 64u);
    for (auto& peer : flood) peer.close();
}

}  // namespace
