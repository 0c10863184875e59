#pragma once
/// An in-memory byte pipe between one writer task and one reader task.
///
///   auto pipe = std::make_shared<runtime::MemoryPipe>();
///   runtime::ByteWriteStream out(pipe->sink());
///   runtime::ByteReadStream in(pipe->source());
///
/// The writer waits while the pipe holds `capacity` unread bytes. Closing the
/// writing side with an error makes the reader's next read raise
/// `IoException` carrying that error's message and the error as its cause;
/// when the reading side is gone, writes raise `IoException`.
/// Thread-safety: the two sides may run on different threads.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/ByteStreams.hpp"
#include "runtime/Gate.hpp"

namespace runtime {

class MemoryPipe : public std::enable_shared_from_this<MemoryPipe> {
public:
    explicit MemoryPipe(std::size_t capacity = 64 * 1024) : capacity_(capacity) {}

    /// The reading side; the pipe counts as closed for reading once it is destroyed.
    std::shared_ptr<ByteSource> source();
    std::shared_ptr<ByteSink> sink();

    /// Ends the data, with `cause` as the error the reader sees; the first close wins.
    void closeWriting(std::exception_ptr cause = nullptr);
    bool isClosedForWriting() const;

private:
    class Source;
    class Sink;
    Task<std::size_t> read(std::span<std::uint8_t> target);
    Task<void> write(std::span<const std::uint8_t> bytes);
    void closeReading();
    /// Wakes every waiter; called with the lock held, returns the gate to open.
    std::shared_ptr<Gate> changed();

    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    std::size_t readPosition_ = 0;
    bool writerClosed_ = false;
    bool readerClosed_ = false;
    std::exception_ptr cause_;
    std::shared_ptr<Gate> change_ = std::make_shared<Gate>();
};

}  // namespace runtime
