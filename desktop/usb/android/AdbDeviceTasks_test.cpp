/*
 * Checks, case by case, whether a serial listed "device", then something else, then "device" again
 * gets a second task. Jobs run on an io_context that is polled after each follow. A task that ends
 * at once is therefore completed before the next message, and a cancelled task finishes its
 * cancellation.
 */
#include "desktop/usb/android/AdbDeviceTasks.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "runtime/Cancellation.hpp"

namespace {

using DeviceList = std::vector<DeviceReport>;

runtime::Task<void> endAtOnce() { co_return; }

class AdbDeviceTasksTest : public testing::Test {
protected:
    // Cancels what is still running and polls once more, so the cancelled tasks finish before io
    // and scope go.
    ~AdbDeviceTasksTest() override {
        scope->cancel();
        io.restart();
        io.poll();
    }

    /// Each device task ends at once when `tasksEnd`, else waits until it is cancelled.
    runtime::Job launch(const std::string& serial) {
        launched.push_back(serial);
        // awaitCancellation keeps a task running until remove cancels it.
        jobs.push_back(scope->launch(tasksEnd ? endAtOnce() : runtime::awaitCancellation()));
        return jobs.back();
    }

    std::size_t launchesOf(const std::string& serial) const { return std::ranges::count(launched, serial); }

    boost::asio::io_context io;
    std::shared_ptr<runtime::TaskScope> scope = runtime::TaskScope::create(io.get_executor());
    bool tasksEnd = false;
    std::vector<std::string> launched;
    std::vector<runtime::Job> jobs;
};

TEST_F(AdbDeviceTasksTest, WhatComesBetweenTwoDeviceListingsDecidesWhetherASecondTaskStarts) {
    const DeviceList ready{{"A", "device"}};
    struct Case {
        const char* what;
        bool firstTaskEnds;
        DeviceList between;
        std::size_t launches;
    };
    const Case cases[] = {
        {"ended, unauthorized", true, {{"A", "unauthorized"}}, 2},
        {"ended, offline", true, {{"A", "offline"}}, 2},
        {"ended, unplugged", true, {{"B", "device"}}, 2},
        {"ended, empty list", true, {}, 2},
        {"ended, still device", true, {{"A", "device"}, {"B", "unauthorized"}}, 1},
        {"running, unauthorized", false, {{"A", "unauthorized"}}, 1},
        {"running, still device", false, {{"A", "device"}}, 1},
        {"running, offline", false, {{"A", "offline"}}, 2},
        {"running, unplugged", false, {{"B", "device"}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AdbDeviceTasks devices([this](const std::string& serial) { return launch(serial); });
        // Each message, then what it started or cancelled.
        const auto follow = [&](const DeviceList& list) {
            devices.follow(list);
            // restart is needed because poll leaves the context stopped once it runs out of work.
            io.restart();
            io.poll();
        };
        launched.clear();
        jobs.clear();
        tasksEnd = c.firstTaskEnds;
        follow(ready);
        // The first job is kept to check afterwards whether it was cancelled.
        const auto first = jobs.front();
        ASSERT_EQ(first.isCompleted(), c.firstTaskEnds);

        // Tasks started later wait for cancellation, so only the first one may end by itself.
        tasksEnd = false;
        follow(c.between);
        follow(ready);
        // In "ended, still device" the ended task keeps A's entry, so the second listing starts
        // nothing and A counts one launch.
        EXPECT_EQ(launchesOf("A"), c.launches);
        // A running task is cancelled exactly when a second one is started for its serial.
        if (!c.firstTaskEnds) {
            EXPECT_EQ(first.isCompleted(), c.launches == 2);
        }
    }
}

}  // namespace
