#pragma once
/// Writes complete frames, numbering them when the route wants sequence numbers.
///
///   ConnectionMessageBuilder builder(SequenceNumbers::without);
///   runtime::ByteBuffer payload{0x40, 0xFF, 0x01};
///   auto frame = builder.serializeMessage(MessageType::feedback, payload);
///   // frame: 08 00 01 03 02 40 FF 01; payload is empty now
///
/// Sequence numbers run 0, 1, ..., 65534, 0, ... per builder.
/// Thread-safety: one builder may serve several threads at once; each
/// numbered frame gets a distinct number.

#include <atomic>
#include <cstdint>

#include "common/core/connection/FrameFormat.hpp"
#include "runtime/ByteBuffer.hpp"

namespace com::kestrova::common::core::connection {

class ConnectionMessageBuilder {
public:
    explicit ConnectionMessageBuilder(SequenceNumbers withSequenceNumber) noexcept
        : withSequenceNumber_(withSequenceNumber) {}

    /// A new buffer holding one frame of `type` (its low 8 bits) with every
    /// unread byte of `payload`, which is empty afterwards. A payload too large
    /// for the 16-bit length field raises `IllegalArgumentException` and is
    /// left untouched.
    runtime::ByteBuffer serializeMessage(std::int32_t type, runtime::ByteBuffer& payload);

private:
    const SequenceNumbers withSequenceNumber_;
    std::atomic<std::uint32_t> nextSequenceNumber_{0};
};

}  // namespace com::kestrova::common::core::connection
