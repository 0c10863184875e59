// The per-user lock in both forms: held once at a time, released by close and
// by the holder's death, and never refusing to run when it cannot be made.
#include "platform/instance/SingleInstanceLock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using kestrova::platform::instance::acquireSingleInstanceLock;

/// Sets or clears XDG_RUNTIME_DIR for one test and puts it back afterwards.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
        if (value) {
            ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }
    ~RuntimeFolder() {
        if (old_) {
            ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
        } else {
            ::unsetenv("XDG_RUNTIME_DIR");
        }
    }

private:
    std::optional<std::string> old_;
};

class SingleInstanceLockTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Each test a name of its own: the socket form is shared by the whole user.
        name_ = "kestrova-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name_.begin(), name_.end(), '/', '-');
        runtimeFolder_.emplace(GetParam() ? std::optional<std::string>(folder_) : std::nullopt);
    }
    void TearDown() override {
        runtimeFolder_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::string folder_;
    std::string name_;
    std::optional<RuntimeFolder> runtimeFolder_;
};

TEST_P(SingleInstanceLockTest, HeldOnceUntilClosed) {
    auto first = acquireSingleInstanceLock(name_);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->holds());
    EXPECT_FALSE(acquireSingleInstanceLock(name_));

    first->close();
    first->close();

    auto next = acquireSingleInstanceLock(name_);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->holds());
}

TEST_P(SingleInstanceLockTest, ReleasedWhenTheHolderDies) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = acquireSingleInstanceLock(name_);
        const char held = lock && lock->holds() ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, 'y');
    EXPECT_FALSE(acquireSingleInstanceLock(name_));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_TRUE(acquireSingleInstanceLock(name_));
}

TEST_P(SingleInstanceLockTest, ProgramsStartedByTheHolderDoNotKeepIt) {
    auto lock = acquireSingleInstanceLock(name_);
    ASSERT_TRUE(lock);
    int execed[2];  // closes at the child's exec
    ASSERT_EQ(::pipe2(execed, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(execed[1]);
    char ignored;
    ASSERT_EQ(::read(execed[0], &ignored, 1), 0);
    ::close(execed[0]);

    lock->close();
    const bool free = acquireSingleInstanceLock(name_).has_value();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(free);
}

INSTANTIATE_TEST_SUITE_P(FileAndSocket, SingleInstanceLockTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "LockFile" : "AbstractSocket";
                         });

TEST(SingleInstanceLock, RunsUnguardedWhenNoLockCanBeMade) {
    RuntimeFolder missing(std::string("/nonexistent/kestrova"));
    auto lock = acquireSingleInstanceLock("kestrova-test-unguarded");
    ASSERT_TRUE(lock);
    EXPECT_FALSE(lock->holds());
    EXPECT_TRUE(acquireSingleInstanceLock("kestrova-test-unguarded"));
}

}  // namespace
