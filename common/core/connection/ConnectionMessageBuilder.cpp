/*
 * Builds one wire frame from a message type and the unread bytes of a payload buffer, writing the
 * length, the two protocol versions and, when the builder numbers its frames, a sequence number
 * from its own counter. The size check runs before anything is written or consumed, so a refused
 * payload keeps its bytes.
 */
#include "common/core/connection/ConnectionMessageBuilder.hpp"

#include <string>
#include <vector>

#include "runtime/Errors.hpp"

namespace com::kestrova::common::core::connection {

using runtime::ByteBuffer;

namespace {

/// Sequence numbers skip 65535.
constexpr std::uint32_t sequenceNumberModulus = 65535;

// Low byte first; the length check keeps lengths at or below 0xFFFF and the modulus keeps sequence
// numbers below it, so the high byte never loses bits.
void writeShortLittleEndian(std::vector<std::uint8_t>& bytes, std::size_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8 & 0xFF));
}

}  // namespace

ByteBuffer ConnectionMessageBuilder::serializeMessage(std::int32_t type, ByteBuffer& payload) {
    const auto payloadBytes = payload.unread();
    // Three payload bytes without sequence numbers give 5 + 3 = 8, the leading 08 00 of the worked
    // frame.
    const std::size_t length = headerLength(withSequenceNumber_) + payloadBytes.size();
    // The limit counts the header, so the largest payload is 65530 bytes without sequence numbers
    // and 65528 with them.
    if (length > maxFrameLength) {
        throw runtime::IllegalArgumentException(
            "A payload of " + std::to_string(payloadBytes.size()) + " bytes does not fit in one frame");
    }

    std::vector<std::uint8_t> frame;
    frame.reserve(length);
    writeShortLittleEndian(frame, length);
    frame.push_back(protocolMajorVersion);
    frame.push_back(protocolMinorVersion);
    if (withSequenceNumber_ == SequenceNumbers::with) {
        // Only distinctness matters, so no ordering with other memory is needed.
        const auto sequenceNumber =
            nextSequenceNumber_.fetch_add(1, std::memory_order_relaxed) % sequenceNumberModulus;
        writeShortLittleEndian(frame, sequenceNumber);
    }
    // The cast keeps only the low 8 bits: 258 becomes 02 and -1 becomes FF.
    frame.push_back(static_cast<std::uint8_t>(type));
    frame.insert(frame.end(), payloadBytes.begin(), payloadBytes.end());
    // The payload is marked consumed only once its bytes are in the frame.
    payload.discardRemaining();
    return ByteBuffer(std::move(frame));
}

}  // namespace com::kestrova::common::core::connection
