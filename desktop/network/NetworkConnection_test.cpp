// The network route end to end over loopback: a simulated phone, the real
// manager with its handshake and connections, and a recording back end.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include "common/core/connection/FrameFormat.hpp"
#include "desktop/network/ConnectionManager.hpp"
#include "desktop/network/UdpPhoneConnection.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/FeedbackFromManyThreads.hpp"
#include "desktop/testing/NetworkRouteHarness.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "platform/posix/testing/OpenDescriptors.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SocketSelector.hpp"

using boost::asio::ip::address_v4;
using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using Bytes = std::vector<std::uint8_t>;
using kestrova::platform::openDescriptors;
using SequenceNumbers = PhoneSimulator::SequenceNumbers;
using Version = PhoneSimulator::Version;

namespace {

const Bytes idBytes = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};
const std::string id = "0a1b2c3d4e5f6071";

/// A state that carries `marker` in its left stick, so tests can tell states apart.
Bytes markedState(std::int16_t marker) {
    ControllerState state;
    state.leftThumbX = marker;
    auto payload = PhoneSimulator::encodeState(state);
    return {payload.begin(), payload.end()};
}


class NetworkRouteTest : public ::testing::Test, protected NetworkRouteHarness<RecordingXboxEmulator> {
protected:
    ~NetworkRouteTest() override {
        // Every phone has hung up by now (the simulators are gone): connections end by themselves.
        EXPECT_TRUE(eventually([&] { return manager->connections().value()->empty(); }));
    }

    /// A phone whose handshake is done and whose controller is plugged in.
    std::unique_ptr<PhoneSimulator> readyPhone() {
        auto phone = connectPhone();
        runtime::runBlocking(phone->handshake(idBytes));
        EXPECT_TRUE(emulator->waitForController(id));
        return phone;
    }

    std::vector<std::int16_t> markersReceived() const {
        std::vector<std::int16_t> markers;
        for (const auto& state : emulator->states(id)) markers.push_back(state.leftThumbX);
        return markers;
    }

    /// Returns once the PC has answered `phone`'s hello or hung up on it: its
    /// handshake has registered the connection by then.
    static void waitForReplyOrHangUp(PhoneSimulator& phone) {
        try {
            runtime::runBlocking(phone.readBytes(1));
        } catch (const runtime::EndOfDataException&) {
        } catch (const boost::system::system_error& error) {
            if (error.code() != boost::asio::error::connection_reset) throw;
        }
    }

    bool markersBecome(const std::vector<std::int16_t>& expected) {
        return eventually([&] { return markersReceived().size() >= expected.size(); }) && markersReceived() == expected;
    }
};

TEST_F(NetworkRouteTest, TheHelloIsAnsweredWithTheUdpPortAndFromVersionOnePointOneTheServerType) {
    struct Case {
        const char* name;
        Bytes hello;
        bool codeByte;
    };
    const Case cases[] = {
        {"version 1.3",
         {0x0F, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71},
         true},
        {"version 1.0", PhoneSimulator::encodeFrame(0, idBytes, SequenceNumbers::with, 0, {1, 0}), false},
        {"version 0.3", PhoneSimulator::encodeFrame(0, idBytes, SequenceNumbers::with, 0, {0, 3}), false},
        {"12 id bytes",
         PhoneSimulator::encodeFrame(0, Bytes{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71, 1, 2, 3, 4},
                                     SequenceNumbers::with, 0, {1, 1}),
         true},
    };
    std::vector<std::int16_t> markers;  // one per case: the recording back end keeps every state of the id
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto phone = connectPhone();
        runtime::runBlocking(phone->sendBytes(c.hello));
        auto reply = runtime::runBlocking(phone->readBytes(c.codeByte ? 8 : 7));
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{c.codeByte ? std::uint8_t(8) : std::uint8_t(7), 0, 1, 3, 0}));
        if (c.codeByte) {
            EXPECT_EQ(reply[7], 1);
        }
        EXPECT_NE(manager->getConnection(id), nullptr);

        // The port is the phone's own UDP socket: a state sent there reaches its controller.
        phone->setUdpPort(static_cast<std::uint16_t>(reply[5] | reply[6] << 8));
        ASSERT_TRUE(emulator->waitForController(id));
        runtime::runBlocking(phone->sendDatagram(1, MessageType::controllerState, markedState(7)));
        markers.push_back(7);
        EXPECT_TRUE(markersBecome(markers));

        phone->close();
        ASSERT_TRUE(eventually([&] { return !manager->getConnection(id); }));
        ASSERT_TRUE(emulator->waitUntil([](const auto& calls) { return calls.back() == "remove " + id; }));
    }
}

TEST_F(NetworkRouteTest, AFailedHandshakeRegistersNothingAndLeavesNoDescriptorOpen) {
    struct Case {
        const char* name;
        Bytes firstBytes;
        const char* error;
    };
    const Case cases[] = {
        {"first frame of type 1", PhoneSimulator::encodeFrame(1, idBytes, SequenceNumbers::with), "Check failed."},
        {"hello of 5 id bytes", PhoneSimulator::encodeFrame(0, Bytes{1, 2, 3, 4, 5}, SequenceNumbers::with),
         "EndOfDataException"},
    };
    // A phone that comes and goes first: the listener is open and everything
    // made on first use exists before the descriptors are counted. Its UDP
    // socket is closed by its receive thread, by the time its loops have ended.
    auto firstPhone = readyPhone();
    auto firstConnection = manager->getConnection(id);
    firstPhone->close();
    runtime::runBlocking(firstConnection->scope()->join());
    ASSERT_TRUE(emulator->waitForCalls({"create " + id, "remove " + id}));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        const auto before = openDescriptors();
        {
            auto phone = connectPhone();
            runtime::runBlocking(phone->sendBytes(c.firstBytes));
            // The PC hangs up: its end of the connection is closed.
            EXPECT_THROW(runtime::runBlocking(phone->readBytes(1)), runtime::EndOfDataException);
        }
        if (!eventually([&] { return openDescriptors() == before; })) {
            EXPECT_EQ(openDescriptors(), before);  // names the descriptors that differ
        }
        runtime::runBlocking(manager->scope()->join());  // the failed handshake has been reported
        const auto printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(c.error), std::string::npos) << printed;
        EXPECT_TRUE(manager->connections().value()->empty());
    }
    EXPECT_EQ(emulator->calls(), (RecordingXboxEmulator::Calls{"create " + id, "remove " + id}));
}

TEST_F(NetworkRouteTest, DatagramsPassTheSequenceFilter) {
    auto phone = readyPhone();
    struct Datagram {
        std::uint16_t sequenceNumber;
        std::int32_t type;
        std::int16_t marker;
        Version version = {};
    };
    const Datagram sent[] = {
        {0, 1, 100},             // a first number 0 is not newer than 0
        {1, 1, 101},
        {4, 1, 104},
        {5, 1, 105},
        {5, 1, 106},             // repeat
        {4, 1, 107},             // late
        {6, 2, 108},             // passes, is not a state, but moves the last number on
        {6, 1, 109},             // so this is a repeat
        {3, 1, 110, {1, 2}},     // unnumbered version: always passes
        {4, 1, 111},
    };
    for (const auto& datagram : sent) {
        runtime::runBlocking(
            phone->sendDatagram(datagram.sequenceNumber, datagram.type, markedState(datagram.marker), datagram.version));
    }
    EXPECT_TRUE(markersBecome({101, 104, 105, 110, 111}));
}

TEST_F(NetworkRouteTest, StatesOnTheTcpConnectionReachTheControllerToo) {
    auto phone = readyPhone();
    runtime::runBlocking(phone->sendFrame(MessageType::controllerState, markedState(1), SequenceNumbers::without));
    runtime::runBlocking(phone->sendFrame(MessageType::hello, markedState(2), SequenceNumbers::without));
    runtime::runBlocking(phone->sendFrame(MessageType::feedback, markedState(3), SequenceNumbers::without));
    runtime::runBlocking(phone->sendFrame(MessageType::controllerState, markedState(4), SequenceNumbers::without));
    EXPECT_TRUE(markersBecome({1, 4}));
}

TEST_F(NetworkRouteTest, DatagramsFromAnotherAddressAreDroppedBeforeTheFilter) {
    auto phone = readyPhone();
    // Another host on the network, stood in for by a second loopback address.
    auto stranger = selector.bindUdp({address_v4::from_string("127.0.0.2"), 0});
    const auto foreign = PhoneSimulator::encodeFrame(MessageType::controllerState, markedState(66),
                                                     SequenceNumbers::with, 2);
    runtime::runBlocking(stranger.sendTo(foreign, {address_v4::loopback(), phone->udpPort()}));
    runtime::runBlocking(phone->sendDatagram(1, MessageType::controllerState, markedState(1)));
    runtime::runBlocking(phone->sendDatagram(3, MessageType::controllerState, markedState(3)));
    EXPECT_TRUE(markersBecome({1, 3}));
}

TEST_F(NetworkRouteTest, AShortDatagramOrAHangUpEndsTheConnection) {
    {
        auto phone = readyPhone();
        runtime::runBlocking(phone->sendRawDatagram(Bytes{0x03, 0x00, 0x01}));
        EXPECT_THROW(runtime::runBlocking(phone->readBytes(1)), runtime::EndOfDataException);
        EXPECT_TRUE(emulator->waitForCalls({"create " + id, "remove " + id}));
        EXPECT_EQ(manager->getConnection(id), nullptr);
    }
    {
        auto phone = readyPhone();
        phone->close();
        EXPECT_TRUE(emulator->waitForCalls({"create " + id, "remove " + id, "create " + id, "remove " + id}));
        EXPECT_EQ(manager->getConnection(id), nullptr);
    }
}

TEST_F(NetworkRouteTest, ASecondPhoneWithTheSameIdTakesTheEntryAndTheFirstLeavesItAlone) {
    auto first = readyPhone();
    auto firstConnection = manager->getConnection(id);
    auto second = connectPhone();
    runtime::runBlocking(second->handshake(idBytes));
    auto secondConnection = manager->getConnection(id);
    EXPECT_NE(secondConnection, firstConnection);
    EXPECT_EQ(manager->connections().value()->size(), 1u);

    runtime::runBlocking(first->sendDatagram(1, MessageType::controllerState, markedState(1)));
    EXPECT_TRUE(markersBecome({1}));
    runtime::runBlocking(second->sendDatagram(1, MessageType::controllerState, markedState(2)));
    EXPECT_TRUE(markersBecome({1, 2}));

    first->close();
    runtime::runBlocking(firstConnection->scope()->join());  // both of its loops have ended
    EXPECT_EQ(manager->getConnection(id), secondConnection);
    runtime::runBlocking(second->sendDatagram(2, MessageType::controllerState, markedState(3)));
    EXPECT_TRUE(markersBecome({1, 2, 3}));
    const auto calls = emulator->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create " + id), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "remove " + id), 0);
}

// Phone B's connection ends on its short state at once, maybe before its
// handshake has registered it; with A's entry in place its close function
// removes nothing, and a registration after that would stay for ever.
// Each round waits until B's handshake has registered it: a later one would
// take the next round's entry from its A, which is still connected.
TEST_F(NetworkRouteTest, AConnectionThatEndsAtOnceIsNeverLeftRegistered) {
    auto helloAndShortState = PhoneSimulator::encodeFrame(MessageType::hello, idBytes, SequenceNumbers::with);
    const auto shortState = PhoneSimulator::encodeFrame(MessageType::controllerState, Bytes{1, 2, 3},
                                                        SequenceNumbers::without);
    helloAndShortState.insert(helloAndShortState.end(), shortState.begin(), shortState.end());
    for (int round = 0; round < 200; ++round) {
        // A's controller makes B's short state fail at once.
        auto a = readyPhone();
        auto b = connectPhone();
        runtime::runBlocking(b->sendBytes(helloAndShortState));
        waitForReplyOrHangUp(*b);
        a->close();
        b->close();
        ASSERT_TRUE(eventually([&] { return manager->connections().value()->empty(); })) << "round " << round;
        ASSERT_TRUE(emulator->waitUntil([](const auto& calls) { return calls.back() == "remove " + id; }));
    }
}

TEST_F(NetworkRouteTest, FeedbackFramesFromManyThreadsArriveWhole) {
    auto phone = readyPhone();
    expectWholeFeedbackFromManyThreads(manager->getConnection(id), *phone);
}

// Closing the window with a phone connected is the normal end of the
// program; here the phone reads nothing, so feedback waits for it, and the
// pools and the selector go while it is still connected.
TEST(NetworkRouteEndTest, APhoneStillConnectedAtTheEndLeavesNothingBehind) {
    runtime::SocketSelector phoneSelector;
    std::unique_ptr<PhoneSimulator> phone;
    {
        NetworkRouteHarness<RecordingXboxEmulator> route;
        phone = route.connectPhone(phoneSelector);
        runtime::runBlocking(phone->handshake(idBytes));
        ASSERT_TRUE(route.emulator->waitForController(id));
        auto connection = route.manager->getConnection(id);
        const Bytes payload(16000, 0x5A);
        for (int i = 0; i < 1000; ++i) {
            XboxEmulator::sendFeedback(connection, runtime::ByteBuffer(
                PhoneSimulator::encodeFrame(MessageType::feedback, payload, SequenceNumbers::without)));
        }
        route.stop();
        EXPECT_TRUE(route.manager->connections().value()->empty());
        EXPECT_TRUE(connection->scope()->isCancelled());
    }
    phone->close();
}

// With address reuse on, Linux hands out ports that another such socket
// holds (a few in a hundred, here nearly certain); then one phone would get
// the other's states.
TEST(UdpPhoneConnectionTest, EveryPhoneGetsAUdpPortOfItsOwn) {
    runtime::SocketSelector selector;
    std::vector<UdpPhoneConnection::UdpSocket> sockets;
    std::set<std::uint16_t> ports;
    for (int i = 0; i < 500; ++i) {
        sockets.push_back(UdpPhoneConnection::openUdpSocket(selector));
        ports.insert(sockets.back().localPort());
    }
    EXPECT_EQ(ports.size(), sockets.size());
}

}  // namespace
