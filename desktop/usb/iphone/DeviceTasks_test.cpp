// The route's bookkeeping of device tasks, fed event records directly: also
// the records that libusbmuxd 2.0.2 never delivers (on an unknown connection
// type from usbmuxd it drops the record and its link, and listens again).
#include "desktop/usb/iphone/DeviceTasks.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime/Cancellation.hpp"

namespace {

// Builds an event with handle 5 and the UDID copied without its NUL into the zeroed field, so the
// UDID must fit in 44 bytes. The connection data holds only a length byte and a family byte. That
// is enough for `deviceRouteOf` to build an IPv4 route for family 2, or to raise for any other
// family.
usbmuxd_event_t eventOf(int code, const std::string& udid, std::int32_t connectionType = CONNECTION_TYPE_USB,
                        std::uint8_t family = 2) {
    usbmuxd_event_t event{};
    event.event = code;
    event.device.handle = 5;
    std::memcpy(event.device.udid, udid.data(), udid.size());
    std::memcpy(&event.device.conn_type, &connectionType, sizeof connectionType);
    event.device.conn_data[0] = 16;
    event.device.conn_data[1] = static_cast<char>(family);
    return event;
}

class DeviceTasksTest : public testing::Test {
protected:
    // Cancels every launched job, then polls so the cancellations are processed on this thread
    // before the members are destroyed.
    ~DeviceTasksTest() override {
        scope->cancel();
        io.poll();
    }

    /// Each device task waits until it is cancelled.
    runtime::Job launch(DeviceRoute route) {
        // Each route handed to `launch` is recorded, so a test can count the adds that got through
        // to it.
        launched.push_back(route);
        // `awaitCancellation` never finishes on its own, so a job is completed only once its
        // cancellation has been processed.
        jobs.push_back(scope->launch(runtime::awaitCancellation()));
        return jobs.back();
    }

    // Nothing runs on this `io_context` until a test calls `poll`; only then do jobs start and
    // cancellations take effect.
    boost::asio::io_context io;
    std::shared_ptr<runtime::TaskScope> scope = runtime::TaskScope::create(io.get_executor());
    std::vector<DeviceRoute> launched;
    std::vector<runtime::Job> jobs;
    DeviceTasks devices{[this](DeviceRoute route) { return launch(std::move(route)); }};
};

TEST_F(DeviceTasksTest, OneUdidGetsOneTaskWhateverItsLaterAddsSay) {
    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone"));
    // The repeat add, the network add and the add with type 9 all name the same UDID. Type 9 would
    // raise if its record were read. None of them launches, because "phone" already has a task.
    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone"));
    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone", CONNECTION_TYPE_NETWORK));
    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone", 9));
    io.poll();

    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], DeviceRoute(UsbRoute{5}));
    // The first job is still running: a later add neither replaces it nor cancels it.
    EXPECT_FALSE(jobs[0].isCompleted());
}

TEST_F(DeviceTasksTest, ARemoveTakesTheEntryOutAndCancelsTheTaskOnceAndANewAddStartsAgain) {
    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone"));
    devices.onEvent(eventOf(UE_DEVICE_ADD, "other"));
    io.poll();
    // The event code decides, not the connection type: this remove takes "phone" out. The next
    // remove and the one for "never-added" find no entry and change nothing.
    devices.onEvent(eventOf(UE_DEVICE_REMOVE, "phone", CONNECTION_TYPE_NETWORK));
    devices.onEvent(eventOf(UE_DEVICE_REMOVE, "phone"));
    devices.onEvent(eventOf(UE_DEVICE_REMOVE, "never-added"));
    io.poll();

    EXPECT_FALSE(devices.contains("phone"));
    // Cancelled at the remove, the job completes at the `poll` above; "other" keeps its task.
    EXPECT_TRUE(jobs[0].isCompleted());
    EXPECT_FALSE(jobs[1].isCompleted());

    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone"));
    // Three launches: "phone", "other", and "phone" again, because its entry was extracted.
    EXPECT_EQ(launched.size(), 3u);
    EXPECT_TRUE(devices.contains("phone"));
}

TEST_F(DeviceTasksTest, CodesOtherThanAddAndRemoveChangeNothing) {
    devices.onEvent(eventOf(UE_DEVICE_ADD, "phone"));
    // `UE_DEVICE_PAIRED`, 0, 7 and -1 all reach the default branch, whether the UDID is known or
    // not.
    for (int code : {static_cast<int>(UE_DEVICE_PAIRED), 0, 7, -1}) {
        devices.onEvent(eventOf(code, "phone"));
        devices.onEvent(eventOf(code, "other"));
    }
    io.poll();
    EXPECT_EQ(launched.size(), 1u);
    EXPECT_EQ(devices.size(), 1u);
    EXPECT_FALSE(jobs[0].isCompleted());
}

TEST_F(DeviceTasksTest, AnAddTheRouteCannotServeIsReportedAndEndsOnlyItsOwnHandling) {
    testing::internal::CaptureStderr();
    // Family 23 fails in the address lookup and type 3 fails in the type switch. Each failure is
    // printed with its UDID, and nothing is stored.
    devices.onEvent(eventOf(UE_DEVICE_ADD, "odd-family", CONNECTION_TYPE_NETWORK, 23));
    devices.onEvent(eventOf(UE_DEVICE_ADD, "odd-type", 3));
    const auto reported = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(launched.empty());
    EXPECT_EQ(devices.size(), 0u);
    EXPECT_NE(reported.find("odd-family not served: Unsupported address family: 23"), std::string::npos);
    EXPECT_NE(reported.find("odd-type not served: Unknown connection type"), std::string::npos);

    // The failed add stored nothing, so a valid add for the same UDID now launches.
    devices.onEvent(eventOf(UE_DEVICE_ADD, "odd-family", CONNECTION_TYPE_NETWORK, 2));
    EXPECT_EQ(launched.size(), 1u);
}

}  // namespace
