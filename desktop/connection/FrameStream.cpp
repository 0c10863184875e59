#include "desktop/connection/FrameStream.hpp"

#include "common/core/connection/ReadMessage.hpp"
#include "desktop/connection/ConnectionErrors.hpp"
#include "runtime/Cancellation.hpp"

using com::kestrova::common::core::connection::readMessage;
using com::kestrova::common::core::connection::SequenceNumbers;

FrameStream::FrameStream(runtime::TcpSocket socket, runtime::ByteReadStream input, runtime::ByteWriteStream output,
                         runtime::Executor strand, std::function<void()> onEnd, FirstFrame firstFrame)
    : socket_(std::move(socket)),
      input_(std::move(input)),
      output_(std::move(output)),
      strand_(std::move(strand)),
      onEnd_(std::move(onEnd)),
      firstWritten_(firstFrame == FirstFrame::written) {}

runtime::Task<void> FrameStream::readFrames(SequenceNumbers withSequenceNumber, FrameHandler onFrame) {
    auto reading = readLoop(withSequenceNumber, std::move(onFrame));
    auto ending = endAfter(std::move(reading));
    co_await std::move(ending);
}

runtime::Task<void> FrameStream::readLoop(SequenceNumbers withSequenceNumber, FrameHandler onFrame) {
    // No way out but an error: the end of the data when the phone hangs up.
    for (;;) {
        auto reading = readMessage(input_, withSequenceNumber, onFrame);
        co_await std::move(reading);
    }
}

runtime::Task<void> FrameStream::endAfter(runtime::Task<void> loop) {
    // On the strand, as every socket operation: the socket is closed where it is written.
    auto onStrand = runtime::withContext(strand_, std::move(loop));
    std::exception_ptr failure;
    try {
        co_await std::move(onStrand);
    } catch (...) {
        failure = std::current_exception();
    }
    // Also when the loop never started, its task being cancelled already.
    auto ending = runtime::nonCancellable(runtime::withContext(strand_, endOnStrand()));
    co_await std::move(ending);
    passOnConnectionError(failure);
}

runtime::Task<void> FrameStream::endOnStrand() {
    end();
    co_return;
}

void FrameStream::end() {
    socket_.close();
    onEnd_();
}

runtime::Task<void> FrameStream::send(runtime::ByteBuffer packet) {
    auto queueing = queue(std::move(packet), Frame::later);
    co_await passOnExpected(std::move(queueing));
}

runtime::Task<void> FrameStream::sendFirst(runtime::ByteBuffer packet) {
    auto queueing = queue(std::move(packet), Frame::first);
    co_await passOnExpected(std::move(queueing));
}

runtime::Task<void> FrameStream::passOnExpected(runtime::Task<void> queueing) {
    auto onStrand = runtime::withContext(strand_, std::move(queueing));
    std::exception_ptr failure;
    try {
        co_await std::move(onStrand);
    } catch (...) {
        failure = std::current_exception();
    }
    passOnConnectionError(failure);
}

runtime::Task<void> FrameStream::queue(runtime::ByteBuffer packet, Frame frame) {
    if (frame == Frame::later && (writing_ || !firstWritten_)) {
        // Feedback is a state: a frame not yet started gives way to a newer one.
        waiting_ = std::move(packet);
        co_return;
    }
    // This task writes, then writes whatever comes to wait meanwhile.
    writing_ = true;
    struct Done {
        FrameStream& stream;
        ~Done() { stream.writing_ = false; }
    } done{*this};
    try {
        for (;;) {
            output_.write(packet);
            co_await output_.flush();
            firstWritten_ = true;
            if (!waiting_) break;
            packet = std::move(*waiting_);
            waiting_.reset();
        }
    } catch (...) {
        // The stream is broken or this writer was cancelled: what waits goes with it.
        waiting_.reset();
        throw;
    }
}
