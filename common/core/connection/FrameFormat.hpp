#pragma once
/// The frame format shared with the phone: u16 little-endian total length
/// (counting itself), u8 major version, u8 minor version, an optional u16
/// little-endian sequence number, u8 type, payload.
///
///   ConnectionMessageBuilder builder(SequenceNumbers::without);
///   auto frame = builder.serializeMessage(MessageType::feedback, payload);
///
/// Whether a frame carries the sequence number is not marked in the frame:
/// both sides know it from the route and the direction.
/// Thread-safety: constants only.

#include <cstddef>
#include <cstdint>

namespace com::kestrova::common::core::connection {

/// Whether the frames of one route and direction carry a sequence number.
enum class SequenceNumbers : bool {
    without,  ///< 5-byte header: length, versions, type
    with,     ///< 7-byte header: length, versions, sequence number, type
};

struct MessageType {
    /// The phone's hello, first frame of every connection, and the reply to it.
    static constexpr std::int32_t hello = 0;
    /// One controller state, phone to PC.
    static constexpr std::int32_t controllerState = 1;
    /// Rumble and LED feedback, PC to phone.
    static constexpr std::int32_t feedback = 2;
};

inline constexpr std::uint8_t protocolMajorVersion = 1;
inline constexpr std::uint8_t protocolMinorVersion = 3;

/// The largest frame the 16-bit length field can announce.
inline constexpr std::size_t maxFrameLength = 0xFFFF;

constexpr std::size_t headerLength(SequenceNumbers withSequenceNumber) noexcept {
    return withSequenceNumber == SequenceNumbers::with ? 7 : 5;
}

}  // namespace com::kestrova::common::core::connection
