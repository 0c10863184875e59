/*
 * Implements a bounded in-memory byte pipe. Source and Sink each hold the pipe and forward to its
 * read and write, and destroying the Source closes the reading side. One mutex guards the buffer,
 * the read position and both close flags. Every change swaps in a fresh Gate and opens the old one
 * after unlocking, so a side that found nothing to do waits on the gate it saw and then looks
 * again.
 */
#include "runtime/MemoryPipe.hpp"

#include <algorithm>
#include <cstring>

#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"

namespace runtime {

class MemoryPipe::Source final : public ByteSource {
public:
    explicit Source(std::shared_ptr<MemoryPipe> pipe) : pipe_(std::move(pipe)) {}
    ~Source() override { pipe_->closeReading(); }
    Task<std::size_t> readSome(std::span<std::uint8_t> target) override { return pipe_->read(target); }

private:
    std::shared_ptr<MemoryPipe> pipe_;
};

class MemoryPipe::Sink final : public ByteSink {
public:
    explicit Sink(std::shared_ptr<MemoryPipe> pipe) : pipe_(std::move(pipe)) {}
    Task<void> writeAll(std::span<const std::uint8_t> bytes) override { return pipe_->write(bytes); }
    void close() override { pipe_->closeWriting(); }

private:
    std::shared_ptr<MemoryPipe> pipe_;
};

std::shared_ptr<ByteSource> MemoryPipe::source() { return std::make_shared<Source>(shared_from_this()); }

std::shared_ptr<ByteSink> MemoryPipe::sink() { return std::make_shared<Sink>(shared_from_this()); }

// Hands back the gate that current waiters hold and installs a fresh one for later waiters, so
// each wait is woken only by a change made after it was registered.
std::shared_ptr<Gate> MemoryPipe::changed() { return std::exchange(change_, std::make_shared<Gate>()); }

void MemoryPipe::closeWriting(std::exception_ptr cause) {
    std::shared_ptr<Gate> wake;
    {
        std::lock_guard lock(mutex_);
        if (writerClosed_) return;
        writerClosed_ = true;
        cause_ = std::move(cause);
        wake = changed();
    }
    // Opened after unlocking, so woken waiters never find mutex_ still held by this call.
    wake->open();
}

bool MemoryPipe::isClosedForWriting() const {
    std::lock_guard lock(mutex_);
    return writerClosed_;
}

void MemoryPipe::closeReading() {
    std::shared_ptr<Gate> wake;
    {
        std::lock_guard lock(mutex_);
        // Unlike closeWriting, this may run more than once; each call only wakes the waiters
        // again.
        readerClosed_ = true;
        wake = changed();
    }
    wake->open();
}

Task<std::size_t> MemoryPipe::read(std::span<std::uint8_t> target) {
    // Also when bytes are waiting: a reader of a pipe that is never empty still ends on cancel.
    co_await ensureActive();
    for (;;) {
        std::shared_ptr<Gate> wait;
        std::shared_ptr<Gate> wake;
        std::size_t count = 0;
        {
            std::lock_guard lock(mutex_);
            auto available = bytes_.size() - readPosition_;
            if (available > 0) {
                count = std::min(available, target.size());
                std::memcpy(target.data(), bytes_.data() + readPosition_, count);
                readPosition_ += count;
                // Once everything is consumed, the buffer is emptied and the position rewound, so
                // bytes_ does not keep read bytes: with 10 buffered, a read of 4 leaves position
                // 4, and a read of 6 then clears both.
                if (readPosition_ == bytes_.size()) {
                    bytes_.clear();
                    readPosition_ = 0;
                }
                wake = changed();
            } else if (writerClosed_) {
                // Reached only when no bytes remain, so buffered data always comes before the end
                // or the error.
                if (cause_) throw IoException(describe(cause_), cause_);
                co_return 0;
            } else {
                // The gate is taken while still locked, so a change made right after unlocking
                // opens this very gate.
                wait = change_;
            }
        }
        if (wake) {
            wake->open();
            co_return count;
        }
        co_await wait->wait();
    }
}

Task<void> MemoryPipe::write(std::span<const std::uint8_t> bytes) {
    // Also when there is room: a writer to a pipe that is always drained still ends on cancel.
    co_await ensureActive();
    while (!bytes.empty()) {
        std::shared_ptr<Gate> wait;
        std::shared_ptr<Gate> wake;
        {
            std::lock_guard lock(mutex_);
            if (readerClosed_) throw IoException("The reading side of the stream is closed");
            if (writerClosed_) throw IoException("The stream is closed for writing");
            // Room counts unread bytes only, and min keeps the subtraction from wrapping below
            // zero.
            auto room = capacity_ - std::min(capacity_, bytes_.size() - readPosition_);
            if (room > 0) {
                // A write larger than the room is split: with capacity 65536 and 60000 unread,
                // 5536 bytes go in now and the rest waits for the reader.
                auto count = std::min(room, bytes.size());
                bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
                bytes = bytes.subspan(count);
                wake = changed();
            } else {
                wait = change_;
            }
        }
        if (wake) {
            wake->open();
        } else {
            co_await wait->wait();
        }
    }
}

}  // namespace runtime
