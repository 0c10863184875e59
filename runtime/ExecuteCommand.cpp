#include "runtime/ExecuteCommand.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <span>

#include <boost/asio/error.hpp>
#include <boost/asio/readable_pipe.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/ChildProcess.hpp"
#include "runtime/ChunkPool.hpp"
#include "runtime/Errors.hpp"

namespace runtime {

namespace {

using SelectorExecutor = boost::asio::io_context::executor_type;
using ReadEnd = boost::asio::basic_readable_pipe<SelectorExecutor>;

/// A descriptor closed when it goes, unless released.
class OwnedDescriptor {
public:
    explicit OwnedDescriptor(int descriptor = -1) noexcept : descriptor_(descriptor) {}
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    ~OwnedDescriptor() { reset(); }

    int get() const noexcept { return descriptor_; }
    int release() noexcept { return std::exchange(descriptor_, -1); }
    void reset() noexcept {
        if (descriptor_ >= 0) ::close(release());
    }

private:
    int descriptor_;
};

struct Pipe {
    OwnedDescriptor readEnd;
    OwnedDescriptor writeEnd;
};

/// Both ends close-on-exec from the start: no child started meanwhile by
/// another thread inherits either.
Pipe openPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw IllegalStateException("Error creating pipe: 0");
    return Pipe{OwnedDescriptor(ends[0]), OwnedDescriptor(ends[1])};
}

Task<void> runCommand(Producer& producer, SelectorExecutor selector, std::string command,
                      std::vector<std::string> arguments) {
    auto pipe = openPipe();
    auto child = ChildProcess::start(selector, command, arguments, pipe.writeEnd.get());
    // Only the child's copy is left: the output ends when the child's does.
    pipe.writeEnd.reset();
    ReadEnd readEnd(selector, pipe.readEnd.release());

    std::exception_ptr failure;
    try {
        auto chunk = ChunkPool::shared().borrow();
        for (;;) {
            // Wait for the next bytes the child writes, or the end of its output.
            auto [error, count] = co_await readEnd.async_read_some(boost::asio::buffer(*chunk), asTuple);
            if (error == boost::asio::error::eof) break;
            if (error) co_await raiseWaitError(error);
            // Hand them on at once; a reader that has gone ends the run.
            producer.output.write(std::span<const std::uint8_t>(chunk->data(), count));
            co_await producer.output.flush();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The reader sees a normal end after every chunk flushed, whatever ended the run.
    producer.output.close();
    // The loop is over: no read can start on the read end any more.
    boost::system::error_code ignored;
    readEnd.close(ignored);
    auto ending = ChildProcess::end(std::move(child));
    co_await nonCancellable(std::move(ending));
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

Produced executeCommand(TaskScope& scope, SocketSelector& selector, std::string command,
                        std::vector<std::string> arguments) {
    return produce(scope, [executor = selector.executor(), command = std::move(command),
                           arguments = std::move(arguments)](Producer& producer) {
        return runCommand(producer, executor, command, arguments);
    });
}

}  // namespace runtime
