#pragma once
/// The header of a received frame, handed with its payload to whoever reads frames.
///
///   ReceivedMessage{.majorVersion = 1, .minorVersion = 3, .type = 1, .sequenceNumber = 7}
///       .toString()  // "ReceivedMessage(majorVersion=1, minorVersion=3, type=1, sequenceNumber=7)"
///
/// Thread-safety: an immutable value.

#include <cstdint>
#include <string>

namespace com::kestrova::common::core::connection {

struct ReceivedMessage {
    std::int8_t majorVersion = 0;
    std::int8_t minorVersion = 0;
    /// The type byte, sign-extended: 0xFF reads as -1.
    std::int32_t type = 0;
    /// 0 when the frame carries none.
    std::uint16_t sequenceNumber = 0;

    bool operator==(const ReceivedMessage&) const = default;
    std::int32_t hashCode() const;
    std::string toString() const;

    template <class Visit>
    void visitFields(Visit&& visit) const {
        visit("majorVersion", majorVersion);
        visit("minorVersion", minorVersion);
        visit("type", type);
        visit("sequenceNumber", sequenceNumber);
    }
};

}  // namespace com::kestrova::common::core::connection
