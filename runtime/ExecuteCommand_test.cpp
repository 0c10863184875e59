#include "runtime/ExecuteCommand.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix/testing/OpenDescriptors.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

namespace runtime {
namespace {

namespace fs = std::filesystem;

std::string textOf(const ByteBuffer& bytes) {
    auto unread = bytes.unread();
    return std::string(unread.begin(), unread.end());
}

/// True once `pid` is neither running nor a zombie of ours.
bool reaped(pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD && !fs::exists("/proc/" + std::to_string(pid)); }

class ExecuteCommandTest : public ::testing::Test {
protected:
    ~ExecuteCommandTest() override {
        scope->cancel();
        runBlocking(scope->join());
    }

    Produced shell(std::string script) { return executeCommand(*scope, selector, "/bin/sh", {"-c", std::move(script)}); }

    static std::string readAll(Produced& command) {
        return textOf(runBlocking([](ByteReadStream& stream) -> Task<ByteBuffer> {
            co_return co_await stream.readRemaining();
        }(command.stream)));
    }

    static std::string readLine(Produced& command) {
        auto line = runBlocking([](ByteReadStream& stream) -> Task<std::optional<std::string>> {
            co_return co_await stream.readLine();
        }(command.stream));
        return line.value_or("<end>");
    }

    /// A folder of its own under the system's temporary folder.
    fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("execute command " + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    SocketSelector selector;
    ThreadPool io{"io", 2};
    std::shared_ptr<TaskScope> scope = TaskScope::create(io.executor());

    void TearDown() override { fs::remove_all(folder); }
};

TEST_F(ExecuteCommandTest, OutputArrivesWholeAndAtOnceWhileTheChildRuns) {
    // 10000 bytes, 10 a line, then the child waits: nothing may wait for a fuller buffer or for its exit.
    auto command = shell("i=0; while [ $i -lt 1000 ]; do printf '%09d\\n' $i; i=$((i+1)); done; exec sleep 1000");
    auto output = runBlocking([](ByteReadStream& stream) -> Task<ByteBuffer> {
        co_return co_await stream.readExact(10000);
    }(command.stream));
    std::string expected;
    for (int i = 0; i < 1000; ++i) expected += std::string(9 - std::to_string(i).size(), '0') + std::to_string(i) + "\n";
    EXPECT_EQ(textOf(output), expected);
    EXPECT_FALSE(command.job.isCompleted());
    command.job.cancel();
    EXPECT_EQ(readAll(command), "");
}

TEST_F(ExecuteCommandTest, CancellingKillsAndReapsTheChildAndClosesEveryDescriptor) {
    auto warmUp = shell("exit 0");  // the selector's wait set opens with the first run
    readAll(warmUp);
    runBlocking(warmUp.job.join());
    const auto before = kestrova::platform::openDescriptors();
    auto command = shell("echo $$; exec sleep 1000");
    const pid_t pid = std::stoi(readLine(command));
    command.job.cancel();
    runBlocking(command.job.join());
    EXPECT_EQ(readAll(command), "");  // the stream has ended
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(kestrova::platform::openDescriptors(), before);
}

// The output is always ready, so the run never parks where a cancel would
// abort it: the cancel must still end the run, however late it lands.
TEST_F(ExecuteCommandTest, AChildThatFloodsItsOutputIsKilledAndReapedAfterCancel) {
    for (int run = 0; run < 200; ++run) {
        auto command = shell("echo $$; exec cat /dev/zero");
        const pid_t pid = std::stoi(readLine(command));
        command.job.cancel();
        // After the cancel comes what was flushed before it (a pipe's worth, 64 KiB) and a
        // chunk or two read before it reached the run: a lost cancel floods on.
        const std::size_t limit = 1024 * 1024;
        const auto drained = runBlocking([](ByteReadStream& stream, std::size_t limit) -> Task<std::size_t> {
            std::size_t total = 0;
            try {
                for (; total < limit; total += 4096) co_await stream.discardExact(4096);
            } catch (const EndOfDataException&) {
            }
            co_return total;
        }(command.stream, limit));
        ASSERT_LT(drained, limit) << "run " << run << " still read after its cancel";
        runBlocking(command.job.join());
        ASSERT_TRUE(reaped(pid)) << "run " << run;
    }
}

TEST_F(ExecuteCommandTest, CancellingTheScopeKillsTheChild) {
    auto command = shell("echo $$; exec sleep 1000");
    const pid_t pid = std::stoi(readLine(command));
    scope->cancel();
    runBlocking(scope->join());
    EXPECT_TRUE(reaped(pid));
    EXPECT_EQ(readAll(command), "");
}

TEST_F(ExecuteCommandTest, AChildThatExitsSilentlyEndsTheStreamAndTheTaskByItself) {
    auto command = shell("echo $$ >&2; exit 3");
    EXPECT_EQ(readAll(command), "");  // standard error goes nowhere
    runBlocking(command.job.join());
}

TEST_F(ExecuteCommandTest, AMissingProgramFailsTheFirstRead) {
    auto command = executeCommand(*scope, selector, (folder / "missing").string(), {});
    runBlocking([](ByteReadStream& stream) -> Task<void> {
        try {
            co_await stream.readByte();
            ADD_FAILURE() << "the read should fail";
        } catch (const IoException& e) {
            EXPECT_STREQ(e.what(), "Error staring process: 0");
        }
    }(command.stream));
    runBlocking(command.job.join());
}

TEST_F(ExecuteCommandTest, ArgumentsReachTheChildAsTheyAre) {
    fs::create_directories(folder / "platform tools");
    const auto program = folder / "platform tools" / "echo-arguments";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    auto command = executeCommand(*scope, selector, program.string(),
                                  {"-s", "serial with blank", "say \"hi\"", "", "forward"});
    EXPECT_EQ(readAll(command), program.string() + "\n-s\nserial with blank\nsay \"hi\"\n\nforward\n");
}

TEST_F(ExecuteCommandTest, TheChildInheritsOnlyItsOwnOutputWithNullInputAndErrors) {
    // A descriptor of ours without close-on-exec must still stay ours.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    auto command = shell("ls /proc/$$/fd; readlink /proc/$$/fd/0 /proc/$$/fd/2");
    EXPECT_EQ(readAll(command), "0\n1\n2\n/dev/null\n/dev/null\n");
    ::close(leaked);
}

}  // namespace
}  // namespace runtime
