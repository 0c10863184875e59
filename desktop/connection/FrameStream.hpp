#pragma once
/// The TCP side of a phone connection, whatever its route: the socket with
/// its two streams, the loop that reads frames, `send`, and the end with the
/// error policy.
///
///   FrameStream stream(socket, socket.openReadStream(), socket.openWriteStream(), strand,
///                      [this] { onClose(*this); });
///   co_await stream.readFrames(SequenceNumbers::with, [&](const ReceivedMessage& message, ByteBuffer& payload) {
///       if (message.type == MessageType::controllerState) emulator->onReceive(id, payload);
///   });                                   // returns once the phone hangs up; the socket is closed by then
///   co_await stream.send(std::move(frame));  // from any task; frames stay whole, the latest wins
///
/// A read loop ends however it ends (the end of the data, a socket error, a
/// failing frame handler, cancellation) by ending the stream: the socket is
/// closed, then `onEnd` runs; then cancellation is passed on, an expected
/// connection error ends the loop normally, any other error is passed on.
/// `send` drops expected errors and never ends the stream. Feedback is a
/// state: a frame not yet started gives way to a newer one, so a phone that
/// does not read holds at most two frames (one being written, one waiting).
/// Every socket operation runs on `strand`, so closing the socket never races
/// a write.
/// Lifetime: the owner keeps the stream alive while its loops and sends run.
/// Thread-safety: `send` from any task on any thread; one frame reader.

#include <functional>
#include <optional>

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/ReceivedMessage.hpp"
#include "runtime/ByteBuffer.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"

class FrameStream {
public:
    /// Gets each frame read, with its payload; the payload is valid only during the call.
    using FrameHandler = std::function<void(const com::kestrova::common::core::connection::ReceivedMessage& message,
                                            runtime::ByteBuffer& payload)>;

    /// Whether the connection's first frame out (the hello reply) is still to come.
    enum class FirstFrame {
        written,  ///< the route wrote it before handing the stream over
        awaited,  ///< `sendFirst` writes it; frames sent before wait for it
    };

    /// `onEnd` runs after the socket has been closed, once for every read loop that ends.
    FrameStream(runtime::TcpSocket socket, runtime::ByteReadStream input, runtime::ByteWriteStream output,
                runtime::Executor strand, std::function<void()> onEnd, FirstFrame firstFrame = FirstFrame::written);
    FrameStream(const FrameStream&) = delete;
    FrameStream& operator=(const FrameStream&) = delete;

    /// Hands every frame to `onFrame` until the stream ends, then ends it.
    runtime::Task<void> readFrames(com::kestrova::common::core::connection::SequenceNumbers withSequenceNumber,
                                   FrameHandler onFrame);

    /// Runs another read loop of the owner; when it ends, ends the stream as `readFrames` does.
    runtime::Task<void> endAfter(runtime::Task<void> loop);

    /// Writes `packet`, one complete frame, and flushes it; or, while another
    /// frame is being written (or the first frame is awaited), leaves it to
    /// wait, in place of any frame that waits already, and returns. Expected
    /// errors drop the frame.
    runtime::Task<void> send(runtime::ByteBuffer packet);

    /// Writes the connection's first frame, then any frame that waits for it.
    runtime::Task<void> sendFirst(runtime::ByteBuffer packet);

    const runtime::TcpSocket& socket() const noexcept { return socket_; }

private:
    runtime::Task<void> readLoop(com::kestrova::common::core::connection::SequenceNumbers withSequenceNumber,
                                 FrameHandler onFrame);
    runtime::Task<void> endOnStrand();
    enum class Frame { first, later };
    /// On the strand: writes `packet` and what waits after it, or leaves it to wait.
    runtime::Task<void> queue(runtime::ByteBuffer packet, Frame frame);
    runtime::Task<void> passOnExpected(runtime::Task<void> queueing);
    void end();

    const runtime::TcpSocket socket_;
    runtime::ByteReadStream input_;
    runtime::ByteWriteStream output_;
    const runtime::Executor strand_;
    const std::function<void()> onEnd_;
    // The writer's state, touched on the strand only: at most one frame is
    // being written and one waits, however slowly the phone reads.
    bool firstWritten_;
    bool writing_ = false;
    std::optional<runtime::ByteBuffer> waiting_;
};
