#include "runtime/ChildProcess.hpp"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "platform/posix/EnvironmentLock.hpp"
#include "runtime/Errors.hpp"

extern char** environ;

namespace runtime {

namespace {

/// The message of the failure of step `what`, with the result the caller saw (always 0).
[[noreturn]] void fail(const std::string& what) { throw IllegalStateException(what + ": 0"); }

struct FileActions {
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    posix_spawn_file_actions_t actions;
};

struct Attributes {
    Attributes() { posix_spawnattr_init(&attributes); }
    ~Attributes() { posix_spawnattr_destroy(&attributes); }
    posix_spawnattr_t attributes;
};

pid_t spawn(const std::string& command, const std::vector<std::string>& arguments, int standardOutput) {
    FileActions files;
    bool prepared = posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
                    posix_spawn_file_actions_adddup2(&files.actions, standardOutput, STDOUT_FILENO) == 0 &&
                    posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) == 0 &&
                    // Whatever another thread opens meanwhile stays ours.
                    posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1) == 0;

    // Pool threads block every signal, and a child keeps ignored ones: give it a clean start.
    Attributes start;
    sigset_t none;
    sigset_t pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    prepared = prepared && posix_spawnattr_setsigmask(&start.attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&start.attributes, &pipe) == 0 &&
               posix_spawnattr_setflags(&start.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    std::shared_lock copyingEnvironment(kestrova::platform::environmentLock());
    if (!prepared || posix_spawn(&pid, command.c_str(), &files.actions, &start.attributes, argv.data(), environ) != 0) {
        fail("Error staring process");
    }
    return pid;
}

}  // namespace

ChildProcess ChildProcess::start(boost::asio::io_context::executor_type executor, const std::string& command,
                                 const std::vector<std::string>& arguments, int standardOutput) {
    const pid_t pid = spawn(command, arguments, standardOutput);
    // The child stays a zombie until reaped, so its pid cannot name another process here.
    // Through the system call: glibc 2.36's header declares the wrapper without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        fail("Error staring process");
    }
    return ChildProcess(pid, Descriptor(executor, pidfd));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)), exited_(std::move(other.exited_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    reap();
}

void ChildProcess::reap() noexcept {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    boost::system::error_code ignored;
    exited_.close(ignored);
}

Task<void> ChildProcess::end(ChildProcess child) {
    ::kill(child.pid_, SIGKILL);
    // A failed wait leaves the blocking wait of `reap` to finish the job.
    auto [error] = co_await child.exited_.async_wait(Descriptor::wait_read, asTuple);
    (void)error;
    child.reap();
}

}  // namespace runtime
