// The network route with real virtual pads on the in-memory bus: a simulated
// phone's states come out of the bus as reports, and a notification fired on
// the bus comes back to the phone as a feedback frame on its TCP connection.

#include "desktop/windows/WindowsXboxEmulator.hpp"

#include "desktop/windows/BusTestSupport.hpp"
#include "CommonLibraries/settings/MySettings.hpp"
#include "common/core/connection/FrameFormat.hpp"
#include "desktop/network/ConnectionManager.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/TemporaryFolder.hpp"
#include "platform/vigem/MemoryBus.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include <memory>
#include <vector>

namespace {

namespace runtime = kestrova::runtime;
using namespace kestrova::platform::vigem;
using boost::asio::ip::address_v4;
using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using com::marvolde::common::settings::MySettings;
using com::marvolde::common::utils::AppCoroutineDispatchers;
using memory_bus::Operation;

const std::vector<std::uint8_t> idBytes = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};

using bus_test::count;
using bus_test::eventually;

class NetworkRoutePadsTest : public testing::Test {
protected:
    NetworkRoutePadsTest() {
        memory_bus::reset();
        // Store a port that TCP can bind, so the listener surely opens on it.
        auto listener = selector.listenTcp({address_v4::any(), 0}, 1);
        const std::int32_t tcpPort = listener.localPort();
        listener.close();
        settings.edit([tcpPort](auto& editor) { editor.putInt("connectionport", tcpPort); });
        manager = std::make_unique<ConnectionManager>(dispatchers, selector, emulator, settings);
        app->launch(manager->start());
    }

    ~NetworkRoutePadsTest() override {
        for (const auto& scope : {app, manager->scope(), emulator->scope()}) {
            scope->cancel();
            runtime::runBlocking(scope->join());
        }
        memory_bus::reset();
        EXPECT_EQ(memory_bus::liveTargets(), 0u);
        EXPECT_EQ(memory_bus::liveClients(), 0u);
    }

    /// Connects a phone; the listener opens a moment after `start` is launched.
    std::unique_ptr<PhoneSimulator> connectPhone() {
        std::unique_ptr<PhoneSimulator> phone;
        EXPECT_TRUE(eventually([&] {
            try {
                phone = runtime::runBlocking(PhoneSimulator::connect(
                    selector, {address_v4::loopback(), static_cast<std::uint16_t>(manager->port())}));
                return true;
            } catch (const boost::system::system_error& error) {
                if (error.code() != boost::asio::error::connection_refused) throw;
                return false;
            }
        }));
        return phone;
    }

    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    runtime::SocketSelector selector;
    TemporaryFolder folder;
    MySettings settings{folder.path() / "default.json"};
    std::shared_ptr<WindowsXboxEmulator> emulator = std::make_shared<WindowsXboxEmulator>(dispatchers);
    std::unique_ptr<ConnectionManager> manager;
    std::shared_ptr<runtime::TaskScope> app = runtime::TaskScope::create(io.executor());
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
