/*
 * ByteReadStream reads a ByteSource through a lazily allocated buffer, whose unread bytes lie
 * between begin_ and end_. Each reader takes bytes from that window and calls fill, or fillOrFail,
 * only when the window is empty. fill performs one readSome and reports false at end of stream.
 * ByteWriteStream collects bytes in pending_ until flush hands them all to the sink in one
 * writeAll.
 */
#include "runtime/ByteStreams.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/Errors.hpp"

namespace runtime {

ByteReadStream::ByteReadStream(std::shared_ptr<ByteSource> source, std::size_t bufferSize)
    : source_(std::move(source)), bufferSize_(bufferSize) {}

Task<bool> ByteReadStream::fill() {
    if (buffer_.empty()) {
        // A stream that stays silent (an idle peer) costs no buffer.
        co_await source_->waitReadable();
        // The buffer is allocated only after the source is readable, and only once.
        buffer_.resize(bufferSize_);
    }
    // With everything consumed, reading restarts at the front and nothing is moved.
    if (begin_ == end_) begin_ = end_ = 0;
    // Compacts only when the tail is full. For example, with size 8, begin_ 6 and end_ 8, the 2
    // unread bytes move to the front and 6 bytes are free.
    if (end_ == buffer_.size()) {
        // Keep the unread bytes, move them to the front to make room.
        std::memmove(buffer_.data(), buffer_.data() + begin_, buffered());
        end_ -= begin_;
        begin_ = 0;
    }
    auto count = co_await source_->readSome(std::span(buffer_).subspan(end_));
    end_ += count;
    // readSome returns 0 only at end of stream, which becomes false.
    co_return count > 0;
}

Task<void> ByteReadStream::fillOrFail(std::size_t needed) {
    bool filled = co_await fill();
    if (!filled) {
        // needed is the number of bytes still missing when the stream ended.
        throw EndOfDataException("Unexpected end of stream: " + std::to_string(needed) + " more bytes expected");
    }
}

Task<std::uint8_t> ByteReadStream::readByte() {
    if (buffered() == 0) co_await fillOrFail(1);
    co_return buffer_[begin_++];
}

Task<void> ByteReadStream::readExact(std::span<std::uint8_t> target) {
    std::size_t copied = 0;
    // A target can span several fills. On failure, the bytes copied so far are already consumed.
    while (copied < target.size()) {
        if (buffered() == 0) co_await fillOrFail(target.size() - copied);
        auto count = std::min(buffered(), target.size() - copied);
        std::memcpy(target.data() + copied, buffer_.data() + begin_, count);
        begin_ += count;
        copied += count;
    }
}

Task<ByteBuffer> ByteReadStream::readExact(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    co_await readExact(std::span(bytes));
    co_return ByteBuffer(std::move(bytes));
}

Task<void> ByteReadStream::discardExact(std::size_t count) {
    while (count > 0) {
        if (buffered() == 0) co_await fillOrFail(count);
        auto skipped = std::min(buffered(), count);
        begin_ += skipped;
        count -= skipped;
    }
}

// A line ends at CR, LF or CRLF, and the terminator is not part of it. At end of stream, nullopt
// is returned only if nothing at all was read; otherwise the unterminated text is returned.
Task<std::optional<std::string>> ByteReadStream::readLine() {
    std::string line;
    bool any = false;
    for (;;) {
        if (buffered() == 0) {
            bool filled = co_await fill();
            if (!filled) {
                if (!any) co_return std::nullopt;
                co_return line;
            }
        }
        // Set once any byte arrived, so a lone "\n" still yields an empty line and not nullopt.
        any = true;
        auto first = buffer_.begin() + static_cast<std::ptrdiff_t>(begin_);
        auto last = buffer_.begin() + static_cast<std::ptrdiff_t>(end_);
        auto stop = std::find_if(first, last, [](std::uint8_t b) { return b == '\r' || b == '\n'; });
        line.append(first, stop);
        begin_ += static_cast<std::size_t>(stop - first);
        if (stop == last) continue;
        bool carriageReturn = buffer_[begin_++] == '\r';
        // A CR at the end of the buffer needs one more fill to see whether LF follows. A false
        // result here just means no LF follows.
        if (carriageReturn && buffered() == 0) co_await fill();
        if (carriageReturn && buffered() > 0 && buffer_[begin_] == '\n') ++begin_;
        co_return line;
    }
}

Task<ByteBuffer> ByteReadStream::readRemaining() {
    std::vector<std::uint8_t> bytes;
    bool more = true;
    while (more) {
        bytes.insert(bytes.end(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
                     buffer_.begin() + static_cast<std::ptrdiff_t>(end_));
        // The window is emptied before fill, so fill resets to the front and never compacts.
        begin_ = end_ = 0;
        more = co_await fill();
    }
    co_return ByteBuffer(std::move(bytes));
}

void ByteWriteStream::write(std::span<const std::uint8_t> bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

void ByteWriteStream::write(ByteBuffer& bytes) {
    write(bytes.unread());
    bytes.discardRemaining();
}

Task<void> ByteWriteStream::flush() {
    if (pending_.empty()) co_return;
    // The bytes are taken out before the await, so writes made meanwhile start a new pending_ and
    // are not lost. The vector in the coroutine frame keeps the bytes alive during writeAll.
    auto bytes = std::move(pending_);
    pending_.clear();
    co_await sink_->writeAll(bytes);
}

}  // namespace runtime
