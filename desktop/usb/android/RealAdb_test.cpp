// Debian's adb through the child-process runner: the device list with no
// device attached, and no adb child of ours left once the run is cancelled.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "desktop/usb/android/AdbOutput.hpp"
#include "runtime/ExecuteCommand.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* adb = "/usr/bin/adb";

/// The pids of our children whose program is `name`.
std::vector<pid_t> childrenNamed(const std::string& name) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == name) {
            children.push_back(std::stoi(line.substr(0, open)));
        }
    }
    return children;
}

class RealAdbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(adb)) GTEST_SKIP() << adb << " is not installed";
    }
    void TearDown() override {
        // adb's own server daemon, started by the first client.
        auto stopping = runtime::executeCommand(*scope, selector, adb, {"kill-server"});
        runtime::runBlocking(stopping.stream.readRemaining());
        runtime::runBlocking(stopping.job.join());
        scope->cancel();
        runtime::runBlocking(scope->join());
    }

    runtime::SocketSelector selector;
    runtime::ThreadPool io{"io", 2};
    std::shared_ptr<runtime::TaskScope> scope = runtime::TaskScope::create(io.executor());
};

TEST_F(RealAdbTest, TrackDevicesReportsAnEmptyListAndGoesWhenCancelled) {
    auto tracking = runtime::executeCommand(*scope, selector, adb, {"track-devices"});
    auto first = runtime::runBlocking(readDeviceListMessage(tracking.stream));
    EXPECT_EQ(first, "");  // no device attached: a message of length 0
    EXPECT_FALSE(childrenNamed("adb").empty());

    tracking.job.cancel();
    runtime::runBlocking(tracking.job.join());
    EXPECT_TRUE(childrenNamed("adb").empty());
}

}  // namespace
