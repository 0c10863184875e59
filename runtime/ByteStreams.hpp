#pragma once
/// Asynchronous byte streams: reads of exact sizes, lines or everything, and
/// writes that take effect on an explicit flush.
///
///   auto length = co_await input.readByte();
///   auto payload = co_await input.readExact(length);
///   output.write(frame);
///   co_await output.flush();
///
/// A stream sits on a `ByteSource` or `ByteSink`: a socket, a pipe or an
/// in-memory pipe. A read that finds the end too early raises
/// `EndOfDataException`. Thread-safety: one reader per read stream and one
/// writer at a time per write stream (see `AsyncMutex`).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runtime/ByteBuffer.hpp"
#include "runtime/Task.hpp"

namespace runtime {

/// Where a read stream's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Reads at least one byte into `target`, or returns 0 at the end of the data.
    virtual Task<std::size_t> readSome(std::span<std::uint8_t> target) = 0;
    /// Returns once a read would not wait (data, the end, or an error), where
    /// the source can tell; otherwise at once.
    virtual Task<void> waitReadable() { co_return; }
};

/// Where a write stream's bytes go.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Task<void> writeAll(std::span<const std::uint8_t> bytes) = 0;
    /// Ends the data; safe to repeat.
    virtual void close() = 0;
};

class ByteReadStream {
public:
    explicit ByteReadStream(std::shared_ptr<ByteSource> source, std::size_t bufferSize = 8192);

    Task<std::uint8_t> readByte();
    Task<void> readExact(std::span<std::uint8_t> target);
    Task<ByteBuffer> readExact(std::size_t count);
    Task<void> discardExact(std::size_t count);
    /// A line ended by CR, LF, CR LF or the end of the data, without its end;
    /// nothing when the data has ended before the line's first byte.
    Task<std::optional<std::string>> readLine();
    /// Everything up to the end of the data.
    Task<ByteBuffer> readRemaining();

private:
    std::size_t buffered() const noexcept { return end_ - begin_; }
    /// Reads more into the buffer; false at the end of the data.
    Task<bool> fill();
    Task<void> fillOrFail(std::size_t needed);

    std::shared_ptr<ByteSource> source_;
    std::size_t bufferSize_;
    std::vector<std::uint8_t> buffer_;  // allocated at the first read that finds data
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

class ByteWriteStream {
public:
    explicit ByteWriteStream(std::shared_ptr<ByteSink> sink) : sink_(std::move(sink)) {}

    void write(std::span<const std::uint8_t> bytes);
    /// Moves every unread byte of `bytes` into the stream.
    void write(ByteBuffer& bytes);
    /// Sends everything written since the last flush.
    Task<void> flush();
    void close() { sink_->close(); }

private:
    std::shared_ptr<ByteSink> sink_;
    std::vector<std::uint8_t> pending_;
};

}  // namespace runtime
