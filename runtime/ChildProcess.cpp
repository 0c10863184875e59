#include "runtime/ChildProcess.hpp"

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/posix/ChildEnvironment.hpp"
#include "platform/posix/DescriptorLimit.hpp"
#include "platform/posix/UniqueFd.hpp"
#include "runtime/Errors.hpp"

namespace runtime {

namespace {

/// The message of the failure of step `what`, with the result the caller saw (always 0).
[[noreturn]] void fail(const std::string& what) { throw IllegalStateException(what + ": 0"); }

/// The child's side, between fork and exec: system calls only, on what the
/// parent made before the fork. A failed exec sends its errno through `report`.
[[noreturn]] void becomeChild(const char* command, char* const* argv, char* const* environment, int standardOutput,
                              int report) {
    // Pool threads block every signal, and a child keeps ignored ones: give it a clean
    // start. No handler of ours may run here, so they go before the mask opens.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
            ::sigaction(signal, &byDefault, nullptr);
        }
    }
    ::sigaction(SIGPIPE, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    const int input = ::open("/dev/null", O_RDONLY);
    const int errors = ::open("/dev/null", O_WRONLY);
    const bool prepared = input >= 0 && errors >= 0 && ::dup2(standardOutput, STDOUT_FILENO) >= 0 &&
                          ::dup2(input, STDIN_FILENO) >= 0 && ::dup2(errors, STDERR_FILENO) >= 0;
    // Whatever another thread opened stays ours; the report closes itself on exec.
    if (report > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, report - 1, 0);
    ::close_range(report + 1, ~0U, 0);
    kestrova::platform::restoreStartingDescriptorLimit();

    if (prepared) ::execve(command, argv, environment);
    const int error = errno;
    (void)!::write(report, &error, sizeof error);
    ::_exit(127);
}

pid_t spawn(const std::string& command, const std::vector<std::string>& arguments, int standardOutput) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(command.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Built before the fork: the child may not allocate.
    kestrova::platform::ChildEnvironment environment;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) fail("Error staring process");
    const kestrova::platform::UniqueFd reportRead(report[0]);
    kestrova::platform::UniqueFd reportWrite(report[1]);

    // No signal reaches the child before it has put every handler back to the default.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) becomeChild(command.c_str(), argv.data(), environment.variables(), standardOutput, reportWrite.get());
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid < 0) fail("Error staring process");

    // The report's write end closes on exec: nothing read means the program runs.
    reportWrite.reset();
    int error = 0;
    ssize_t got = 0;
    while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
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
