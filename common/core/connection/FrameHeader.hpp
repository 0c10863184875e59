#pragma once
/// Parses the header at the front of a frame held in memory.
///
///   auto datagram = runtime::ByteBuffer::view(bytes);
///   auto header = readFrameHeader(datagram, SequenceNumbers::with);
///   // datagram now starts at the payload
///
/// Versions, type and sequence number are not checked: callers decide what
/// to accept. Thread-safety: a pure function.

#include <cstddef>

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/ReceivedMessage.hpp"
#include "runtime/ByteBuffer.hpp"

namespace com::kestrova::common::core::connection {

struct FrameHeader {
    ReceivedMessage message;
    /// The payload bytes that the length field announces: 0 when the length
    /// is smaller than the header, so the next frame starts after the type byte.
    std::size_t payloadLength = 0;
};

/// Consumes the header from the front of `frame`; a frame shorter than its
/// header raises `EndOfDataException`.
FrameHeader readFrameHeader(runtime::ByteBuffer& frame, SequenceNumbers withSequenceNumber);

}  // namespace com::kestrova::common::core::connection
