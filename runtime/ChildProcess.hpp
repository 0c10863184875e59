#pragma once
/// A child process whose standard output goes to a descriptor of ours, and
/// its end: killed, waited for without holding a thread, and reaped.
///
///   auto child = runtime::ChildProcess::start(selector.executor(), "/usr/bin/adb", {"track-devices"}, writeEnd);
///   ...
///   co_await runtime::ChildProcess::end(std::move(child));  // no zombie left
///
/// The child's standard input and standard error are /dev/null, and it
/// inherits no descriptor but its standard output: every other one is closed
/// in the child before the program starts. Its signal mask is empty,
/// SIGPIPE has its default action, whatever the starting thread had, its
/// descriptor limit is the one the program started with (see
/// platform/posix/DescriptorLimit.hpp), and its environment is the user's,
/// without what the program set for itself alone (see
/// platform/posix/ChildEnvironment.hpp).
/// Thread-safety: one task at a time per object.

#include <string>
#include <vector>

#include <sys/types.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/basic_stream_descriptor.hpp>

#include "runtime/Task.hpp"

namespace runtime {

class ChildProcess {
public:
    using Descriptor = boost::asio::posix::basic_stream_descriptor<boost::asio::io_context::executor_type>;

    /// Starts `command` (a path; no search) with `command` itself as the
    /// first argument, then `arguments`. Raises `IllegalStateException`
    /// "Error staring process: 0" when the program cannot be started.
    static ChildProcess start(boost::asio::io_context::executor_type executor, const std::string& command,
                              const std::vector<std::string>& arguments, int standardOutput);

    /// Kills the child (SIGKILL; nothing happens to one that has exited), waits
    /// until it has exited and reaps it.
    static Task<void> end(ChildProcess child);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    /// A child that `end` has not reaped is killed and reaped here, blocking.
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }

private:
    ChildProcess(pid_t pid, Descriptor exited) : pid_(pid), exited_(std::move(exited)) {}
    void reap() noexcept;

    pid_t pid_;
    /// The process's pidfd: readable once the child has exited.
    Descriptor exited_;
};

}  // namespace runtime
