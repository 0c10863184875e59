// The stream connection over loopback: a simulated phone at one end, the
// connection at the other, registered in a registry that a recording back end
// follows, and `start` run in a route task of the test's own.
#include "desktop/usb/TcpPhoneConnection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

#include <boost/asio/ip/address_v4.hpp>

#include "common/core/connection/FrameFormat.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/FeedbackFromManyThreads.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "desktop/testing/TaskOutcome.hpp"
#include "desktop/usb/UsbPhone.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

using boost::asio::ip::address_v4;
using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using Bytes = std::vector<std::uint8_t>;
using SequenceNumbers = PhoneSimulator::SequenceNumbers;

namespace {

// The default controller id; markersReceived reads only this controller's states.
const std::string id = "0a1b";

// A controller state whose leftThumbX carries the marker, so the test can tell which states
// reached the emulator and in what order.
Bytes markedState(std::int16_t marker) {
    ControllerState state;
    state.leftThumbX = marker;
    auto payload = PhoneSimulator::encodeState(state);
    return {payload.begin(), payload.end()};
}

class TcpPhoneConnectionTest : public ::testing::Test {
protected:
    // The recording emulator follows the registry's connections, so adding a connection creates
    // its controller and removing it records a remove call.
    TcpPhoneConnectionTest() { emulator->setConnections(registry.connections()); }

    // Cancels and joins the route scope first, then the emulator's scope, so tasks started in
    // either are done before the members go.
    ~TcpPhoneConnectionTest() override {
        for (const auto& scope : {route, emulator->scope()}) {
            scope->cancel();
            runtime::runBlocking(scope->join());
        }
    }

    /// A phone at the other end of a registered connection whose `start` runs in `route`.
    void connectPhone(const std::string& controllerId = id) {
        // Port 0 takes any free port, which localPort then gives to the phone.
        auto listener = selector.listenTcp({address_v4::loopback(), 0}, 1);
        phone = runtime::runBlocking(PhoneSimulator::connect(selector, {address_v4::loopback(), listener.localPort()}));
        auto socket = *runtime::runBlocking(acceptOne(listener));
        // Each call serves one phone, so the listener is closed once it has accepted.
        listener.close();
        connection = TcpPhoneConnection::create(controllerId, socket, socket.openReadStream(),
                                                socket.openWriteStream(), dispatchers, emulator,
                                                registry.closeFunction(controllerId));
        registry.add(connection);
        // Waits until the emulator has made the controller, so every test starts from a registered
        // and created controller.
        ASSERT_TRUE(emulator->waitForController(controllerId));
        startOutcome = std::make_unique<TaskOutcome>();
        // start runs in the route scope, and its outcome is caught so each test can check how it
        // ended.
        route->launch(startOutcome->of(connection->start()));
    }

    static runtime::Task<std::optional<runtime::TcpSocket>> acceptOne(runtime::TcpListener& listener) {
        co_return co_await listener.accept();
    }

    void sendState(std::uint16_t sequenceNumber, std::int16_t marker) {
        runtime::runBlocking(phone->sendFrame(MessageType::controllerState, markedState(marker), SequenceNumbers::with,
                                              sequenceNumber));
    }

    std::vector<std::int16_t> markersReceived() const {
        std::vector<std::int16_t> markers;
        for (const auto& state : emulator->states(id)) markers.push_back(state.leftThumbX);
        return markers;
    }

    /// The connection has ended: the phone finds its end closed, and the entry and controller are gone.
    void expectEnded() {
        // Reading one byte fails with end of data once the connection has closed its socket.
        EXPECT_THROW(runtime::runBlocking(phone->readBytes(1)), runtime::EndOfDataException);
        EXPECT_EQ(registry.get(id), nullptr);
        EXPECT_TRUE(controllerRemoved(id));
    }

    bool controllerRemoved(const std::string& controllerId) const {
        // Looks only at the last recorded call, so any call after the remove would make this
        // false.
        return emulator->waitUntil([&](const auto& calls) { return calls.back() == "remove " + controllerId; });
    }

    runtime::SocketSelector selector;
    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    ConnectionRegistry registry;
    std::shared_ptr<RecordingXboxEmulator> emulator = std::make_shared<RecordingXboxEmulator>(dispatchers);
    std::shared_ptr<runtime::TaskScope> route = runtime::TaskScope::create(io.executor());
    std::unique_ptr<TaskOutcome> startOutcome;
    std::unique_ptr<PhoneSimulator> phone;
    std::shared_ptr<TcpPhoneConnection> connection;
};

TEST_F(TcpPhoneConnectionTest, StatesReachTheControllerOtherFramesArePassedOverUntilThePhoneHangsUp) {
    connectPhone();
    // Sequence numbers 1 to 5, then 0, and markers 1 to 3 on the three states; only the markers 1,
    // 2 and 3 should arrive.
    sendState(1, 1);
    // Other types, whatever their payload, are skipped whole.
    runtime::runBlocking(phone->sendFrame(MessageType::hello, Bytes{1, 2, 3}, SequenceNumbers::with, 2));
    sendState(3, 2);
    runtime::runBlocking(phone->sendFrame(MessageType::feedback, markedState(99), SequenceNumbers::with, 4));
    // A type outside the known ones, with a 300-byte payload, is skipped as well.
    runtime::runBlocking(phone->sendFrame(-1, Bytes(300, 0xFF), SequenceNumbers::with, 5));
    // Sequence numbers are not looked at: an old one still counts.
    sendState(0, 3);
    // Waits for all three states before hanging up, so the close cannot overtake them.
    ASSERT_TRUE(eventually([&] { return markersReceived().size() == 3; }));
    phone->close();

    // A hang-up ends start normally: the outcome holds no error.
    EXPECT_EQ(startOutcome->get(), nullptr);
    EXPECT_EQ(markersReceived(), (std::vector<std::int16_t>{1, 2, 3}));
    EXPECT_EQ(registry.get(id), nullptr);
    EXPECT_TRUE(controllerRemoved(id));
}

TEST_F(TcpPhoneConnectionTest, AShortStateOrAFrameCutShortEndsTheConnectionQuietly) {
    struct Case {
        const char* controllerId;
        Bytes bytes;
        bool hangUp;
    };
    const Case cases[] = {
        // A state too short to decode.
        {"01", PhoneSimulator::encodeFrame(MessageType::controllerState, Bytes{1, 2, 3}, SequenceNumbers::with, 1),
         false},
        // The stream ends inside a header, then inside a payload.
        {"02", Bytes{0x13, 0x00, 0x01}, true},
        {"03", Bytes{0x13, 0x00, 0x01, 0x03, 0x00, 0x01, 0x01, 0x00}, true},
    };
    // Each case uses its own controller id, so one case's registry entry and remove call cannot be
    // taken for another's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.controllerId);
        connectPhone(c.controllerId);
        runtime::runBlocking(phone->sendBytes(c.bytes));
        // The short state ends the connection from the connection's side, so the phone keeps its
        // end open; the cut frames need the phone to hang up.
        if (c.hangUp) phone->close();

        EXPECT_EQ(startOutcome->get(), nullptr);
        if (!c.hangUp) {
            // Only in the short-state case does the phone learn from end of data that the
            // connection closed its side.
            EXPECT_THROW(runtime::runBlocking(phone->readBytes(1)), runtime::EndOfDataException);
        }
        EXPECT_EQ(registry.get(c.controllerId), nullptr);
        EXPECT_TRUE(controllerRemoved(c.controllerId));
    }
}

TEST_F(TcpPhoneConnectionTest, CancellingTheRouteTaskEndsTheConnectionAndIsPassedOn) {
    connectPhone();
    // Cancelling the scope that runs start is the only thing that ends this connection.
    route->cancel();
    auto outcome = startOutcome->get();
    // The cancellation comes out of start rather than being turned into a normal end.
    EXPECT_TRUE(runtime::isCancellation(outcome));
    expectEnded();
}

TEST_F(TcpPhoneConnectionTest, FeedbackFramesFromManyThreadsArriveWhole) {
    connectPhone();
    expectWholeFeedbackFromManyThreads(connection, *phone);
}

TEST_F(TcpPhoneConnectionTest, ASendAfterTheEndIsDroppedQuietly) {
    connectPhone();
    phone->close();
    EXPECT_EQ(startOutcome->get(), nullptr);

    // stderr is captured to check that neither send writes anything there after the end.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(runtime::runBlocking(connection->send(runtime::ByteBuffer({8, 0, 1, 3, 2, 1, 1, 1}))));
    // The send that sendFeedback starts is awaited by joining the connection's scope before stderr
    // is read.
    XboxEmulator::sendFeedback(connection, runtime::ByteBuffer({8, 0, 1, 3, 2, 2, 2, 2}));
    runtime::runBlocking(connection->scope()->join());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(UsbPhoneTest, ThePhonePortAndTheEmptyPlaceholderAddress) {
    EXPECT_EQ(usb::phonePort, 64384);
    EXPECT_EQ(usb::address().port(), 0);
    EXPECT_TRUE(usb::address().address().is_unspecified());
    EXPECT_EQ(&usb::address(), &usb::address());  // made once
}

}  // namespace
