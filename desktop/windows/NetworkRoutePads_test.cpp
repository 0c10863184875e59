// The network route with real virtual pads on the in-memory bus: a simulated
// phone's states come out of the bus as reports, and a notification fired on
// the bus comes back to the phone as a feedback frame on its TCP connection.

#include "desktop/windows/WindowsXboxEmulator.hpp"

#include "desktop/windows/BusTestSupport.hpp"
#include "common/core/connection/FrameFormat.hpp"
#include "desktop/testing/NetworkRouteHarness.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "platform/vigem/MemoryBus.hpp"
#include "runtime/RunBlocking.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace kestrova::platform::vigem;
using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using memory_bus::Operation;

const std::vector<std::uint8_t> idBytes = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};

using bus_test::count;

class NetworkRoutePadsTest : public testing::Test, protected NetworkRouteHarness<WindowsXboxEmulator> {
protected:
    NetworkRoutePadsTest() { memory_bus::reset(); }

    ~NetworkRoutePadsTest() override {
        stop();
        bus_test::resetAndExpectNothingLeft();
    }
};

TEST_F(NetworkRoutePadsTest, StatesBecomeReportsAndNotificationsComeBackOnTcp) {
    auto phone = connectPhone();
    runtime::runBlocking(phone->handshake(idBytes));
    ASSERT_TRUE(eventually([] { return count(Operation::registerNotification) == 1; }));
    VigemTarget* pad = memory_bus::calls(Operation::targetAdd).at(0).target;

    ControllerState state;
    state.a = true;
    state.leftThumbY = -32768;
    state.rightTrigger = -1;
    // The pass publishes the pad a moment after plugging it in: send until a report arrives.
    std::uint16_t sequenceNumber = 0;
    ASSERT_TRUE(eventually([&] {
        runtime::runBlocking(phone->sendDatagram(++sequenceNumber, MessageType::controllerState, PhoneSimulator::encodeState(state)));
        return count(Operation::update) > 0;
    }));
    const memory_bus::Call update = memory_bus::calls(Operation::update).at(0);
    EXPECT_EQ(update.target, pad);
    EXPECT_EQ(update.report.buttons, 0x1000);
    EXPECT_EQ(update.report.leftThumbY, -32768);
    EXPECT_EQ(update.report.rightTrigger, 0xFF);

    memory_bus::notify(pad, 0xFF, 0x40, 1);
    const auto feedback = runtime::runBlocking(phone->readFrame(PhoneSimulator::SequenceNumbers::without));
    EXPECT_EQ(feedback.message.type, MessageType::feedback);
    EXPECT_EQ(feedback.message.majorVersion, 1);
    EXPECT_EQ(feedback.message.minorVersion, 3);
    const auto payload = feedback.data.unread();
    EXPECT_EQ(std::vector<std::uint8_t>(payload.begin(), payload.end()), (std::vector<std::uint8_t>{0x40, 0xFF, 0x01}));

    phone->close();
    EXPECT_TRUE(eventually([] { return count(Operation::targetFree) == 1; })) << "the phone's pad is unplugged";
}

}  // namespace
