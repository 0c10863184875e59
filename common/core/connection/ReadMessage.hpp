#pragma once
/// Reads one frame from a byte stream and hands it to a handler.
///
///   // The hello, copied out:
///   ReceivedMessageWithData hello = co_await readMessage(input, SequenceNumbers::with);
///   // Later frames, read in place:
///   co_await readMessage(input, SequenceNumbers::without,
///       [&](const ReceivedMessage& message, runtime::ByteBuffer& payload) {
///           if (message.type == MessageType::controllerState) onReceive(payload);
///       });
///
/// Exactly the announced payload leaves the stream whatever the handler
/// reads, so the stream stays on frame boundaries. A stream that ends inside
/// a frame raises `EndOfDataException` and nothing reaches the handler; the
/// handler's own errors pass through unchanged.
/// Thread-safety: one reader at a time per stream.

#include <array>
#include <concepts>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/FrameHeader.hpp"
#include "common/core/connection/ReceivedMessage.hpp"
#include "common/core/connection/ReceivedMessageWithData.hpp"
#include "runtime/ByteBuffer.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/Task.hpp"

namespace com::kestrova::common::core::connection {

template <class Handler>
using MessageHandlerResult = std::invoke_result_t<Handler&, const ReceivedMessage&, runtime::ByteBuffer&>;

/// Reads one frame and returns what `handler` returns. The handler runs once,
/// synchronously, and must not wait; the payload is valid only while it runs.
template <class Handler>
    requires std::invocable<Handler&, const ReceivedMessage&, runtime::ByteBuffer&>
runtime::Task<MessageHandlerResult<Handler>> readMessage(runtime::ByteReadStream& input,
                                                         SequenceNumbers withSequenceNumber, Handler handler) {
    // The whole header in one read: length, versions, sequence number if any, type.
    std::array<std::uint8_t, headerLength(SequenceNumbers::with)> headerBytes;
    const auto headerSpan = std::span(headerBytes).first(headerLength(withSequenceNumber));
    co_await input.readExact(headerSpan);
    auto headerBuffer = runtime::ByteBuffer::view(headerSpan);
    const FrameHeader header = readFrameHeader(headerBuffer, withSequenceNumber);

    // Exactly the announced payload, so the next frame starts where this one ends.
    auto payload = co_await input.readExact(header.payloadLength);
    co_return handler(header.message, payload);
}

/// Reads one frame and returns its header with a private copy of its payload.
runtime::Task<ReceivedMessageWithData> readMessage(runtime::ByteReadStream& input,
                                                   SequenceNumbers withSequenceNumber);

}  // namespace com::kestrova::common::core::connection
