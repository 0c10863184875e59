// The per-user lock, in both its forms (a file in a private folder, an
// abstract socket without one): held once at a time whatever the environment
// of each start, released by close and by the holder's death, and never
// refusing to run when it cannot be made.
#include "platform/instance/SingleInstanceLock.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using kestrova::platform::instance::acquireSingleInstanceLock;

/// Sets XDG_RUNTIME_DIR, or clears it when `value` is empty.
void setRuntimeFolder(const std::optional<std::string>& value) {
    if (value) {
        ::setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

/// Puts XDG_RUNTIME_DIR back as it was when made.
class RuntimeFolderKeeper {
public:
    RuntimeFolderKeeper() {
        if (const char* value = std::getenv("XDG_RUNTIME_DIR")) saved_ = value;
    }
    ~RuntimeFolderKeeper() { setRuntimeFolder(saved_); }
    RuntimeFolderKeeper(const RuntimeFolderKeeper&) = delete;
    RuntimeFolderKeeper& operator=(const RuntimeFolderKeeper&) = delete;

private:
    std::optional<std::string> saved_;
};

class SingleInstanceLockTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // Each test a name of its own: the lock is shared by the whole user.
        name_ = "kestrova-test-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name_.begin(), name_.end(), '/', '-');  // a file name too
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    RuntimeFolderKeeper keeper_;
    std::string folder_;
    std::string name_;
};

enum class Form { privateFolder, noPrivateFolder };

/// Runs a test with each form of the lock.
class EachLockForm : public SingleInstanceLockTest, public testing::WithParamInterface<Form> {
protected:
    std::optional<kestrova::platform::instance::SingleInstanceLock> acquire() {
        return acquireSingleInstanceLock(name_, GetParam() == Form::privateFolder ? folder_ : folder_ + "/missing");
    }
};

INSTANTIATE_TEST_SUITE_P(Forms, EachLockForm, testing::Values(Form::privateFolder, Form::noPrivateFolder),
                         [](const auto& info) {
                             return info.param == Form::privateFolder ? "PrivateFolder" : "NoPrivateFolder";
                         });

TEST_P(EachLockForm, HeldOnceUntilClosed) {
    auto first = acquire();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->holds());
    EXPECT_FALSE(acquire());

    first->close();
    first->close();

    auto next = acquire();
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->holds());
}

TEST_P(EachLockForm, OneLockWhateverTheRuntimeFolderOfEachStart) {
    const std::optional<std::string> none;
    const std::optional<std::string> usable = folder_;
    const std::optional<std::string> unusable = folder_ + "/missing";
    const std::optional<std::string> other = std::string("/tmp");
    struct Case {
        std::optional<std::string> first;
        std::optional<std::string> second;
    };
    const Case cases[] = {{usable, none}, {none, usable}, {unusable, usable}, {usable, unusable}, {usable, other}};
    for (const auto& [first, second] : cases) {
        SCOPED_TRACE(first.value_or("(unset)") + " then " + second.value_or("(unset)"));
        setRuntimeFolder(first);
        auto held = acquire();
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->holds());
        setRuntimeFolder(second);
        EXPECT_FALSE(acquire());
    }
}

TEST_F(SingleInstanceLockTest, AFolderOthersCanReachIsNotUsed) {
    // Another user could take the file's name there first: the socket serves.
    struct Case {
        const char* what;
        mode_t mode;
        uid_t owner;
    };
    const uid_t someoneElse = ::getuid() == 0 ? 65534 : 0;
    for (const auto& [what, mode, owner] : {Case{"open to others", 0755, ::getuid()},
                                            Case{"open to the group", 0770, ::getuid()},
                                            Case{"another user's", 0700, someoneElse}}) {
        SCOPED_TRACE(what);
        if (::chown(folder_.c_str(), owner, static_cast<gid_t>(-1)) != 0) continue;  // only root gives folders away
        ASSERT_EQ(::chmod(folder_.c_str(), mode), 0);
        auto held = acquireSingleInstanceLock(name_, folder_);
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->holds());
        EXPECT_FALSE(std::filesystem::exists(folder_ + "/" + name_ + ".lock"));
        EXPECT_FALSE(acquireSingleInstanceLock(name_, folder_ + "/missing"));
    }
}

TEST_P(EachLockForm, ReleasedWhenTheHolderDies) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto lock = acquire();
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
    EXPECT_FALSE(acquire());

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    EXPECT_TRUE(acquire());
}

TEST_P(EachLockForm, ProgramsStartedByTheHolderDoNotKeepIt) {
    auto lock = acquire();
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
    const bool free = acquire().has_value();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    EXPECT_TRUE(free);
}

TEST_P(EachLockForm, RunsUnguardedWhenNoLockCanBeMade) {
    // A child without a descriptor to spare can make neither form.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) ::_exit(2);
        auto lock = acquire();
        ::_exit(lock && !lock->holds() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
