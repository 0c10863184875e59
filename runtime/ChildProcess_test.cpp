// What a child starts with, whatever the program changed for itself: the
// descriptor limit it started with, no blocked or ignored signal, the user's
// environment.
#include "runtime/ChildProcess.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/testing/OwnVariables.hpp"
#include "platform/posix/testing/RaisedDescriptorLimit.hpp"
#include "runtime/ExecuteCommand.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

namespace runtime {
namespace {

const bool ownVariablesSet = kestrova::platform::setOwnVariablesAsTheProgramDoes();

class ChildProcessTest : public ::testing::Test {
protected:
    ~ChildProcessTest() override {
        scope->cancel();
        runBlocking(scope->join());
    }

    /// Everything `command` prints.
    std::string outputOf(const std::string& command, std::vector<std::string> arguments) {
        auto run = executeCommand(*scope, selector, command, std::move(arguments));
        auto bytes = runBlocking([](ByteReadStream& stream) -> Task<ByteBuffer> {
            co_return co_await stream.readRemaining();
        }(run.stream));
        auto unread = bytes.unread();
        return std::string(unread.begin(), unread.end());
    }

    SocketSelector selector;
    ThreadPool io{"io", 2};
    std::shared_ptr<TaskScope> scope = TaskScope::create(io.executor());
};

TEST_F(ChildProcessTest, GetsTheDescriptorLimitTheProgramStartedWith) {
    if (!kestrova::platform::raiseDescriptorLimitFrom(512)) GTEST_SKIP() << "no room above 512 descriptors";
    EXPECT_EQ(outputOf("/bin/sh", {"-c", "ulimit -Sn"}), "512\n");
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(limit.rlim_cur, limit.rlim_max);  // the program keeps its own
}

TEST_F(ChildProcessTest, GetsTheUsersEnvironmentWithoutWhatTheProgramSetForItself) {
    EXPECT_EQ(outputOf("/bin/sh", {"-c", std::string(kestrova::platform::printVariables)}),
              kestrova::platform::asTheUserHadThem);
    // The program keeps its own.
    EXPECT_STREQ(std::getenv("KESTROVA_USER_AND_PROGRAM"), kestrova::platform::programsValue);
    EXPECT_STREQ(std::getenv("KESTROVA_PROGRAM_ONLY"), kestrova::platform::programsValue);
}

TEST_F(ChildProcessTest, StartsWithNoSignalBlockedAndSigpipeNotIgnored) {
    // The pool threads that start children block every signal; the program may ignore SIGPIPE.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    std::istringstream status(outputOf("/bin/grep", {"-E", "^Sig(Blk|Ign)", "/proc/self/status"}));
    std::signal(SIGPIPE, previous);
    std::string name;
    std::uint64_t blocked = ~0ULL;
    std::uint64_t ignored = ~0ULL;
    status >> name >> std::hex >> blocked >> name >> ignored;
    EXPECT_EQ(blocked, 0U);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U);
}

}  // namespace
}  // namespace runtime
