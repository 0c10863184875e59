/*
 * Decodes the 12-byte controller payload into a ControllerState and gives the state a hash and a
 * text form through the shared record helpers. The payload is one little-endian button word, then
 * four signed little-endian 16-bit stick axes and two signed trigger bytes, in that order.
 */
#include "common/core/ControllerState.hpp"

#include "CommonLibraries/utils/RecordForm.hpp"

namespace com::kestrova::common::core {

namespace utils = com::marvolde::common::utils;

ControllerState ControllerState::deserialize(runtime::ByteBuffer& payload) {
    // Bit n is bit n of byte 0 for n below 8 and bit n-8 of byte 1 otherwise; bytes 81 10 give
    // 0x1081, which presses up, rightThumb and a.
    const std::uint16_t buttons = payload.readShortLittleEndian();
    // Shift binds tighter than the mask: 0x1081 >> 12 & 1 is 1, so a is pressed.
    const auto pressed = [buttons](unsigned bit) { return (buttons >> bit & 1U) != 0; };
    // The initialisers run in order, so the reads follow the payload layout.
    // Bit 11 of the button word carries nothing.
    return ControllerState{
        .up = pressed(0),
        .down = pressed(1),
        .left = pressed(2),
        .right = pressed(3),
        .start = pressed(4),
        .back = pressed(5),
        .leftThumb = pressed(6),
        .rightThumb = pressed(7),
        .leftShoulder = pressed(8),
        .rightShoulder = pressed(9),
        .guide = pressed(10),
        .a = pressed(12),
        .b = pressed(13),
        .x = pressed(14),
        .y = pressed(15),
        .leftThumbX = payload.readSignedShortLittleEndian(),
        .leftThumbY = payload.readSignedShortLittleEndian(),
        .rightThumbX = payload.readSignedShortLittleEndian(),
        .rightThumbY = payload.readSignedShortLittleEndian(),
        .leftTrigger = payload.readSignedByte(),
        .rightTrigger = payload.readSignedByte(),
    };
}

// Folds all 22 fields in visitFields order, with the absent mode counting as 0.
std::int32_t ControllerState::hashCode() const { return utils::recordHash(*this); }

std::string ControllerState::toString() const { return utils::recordText("ControllerState", *this); }

}  // namespace com::kestrova::common::core
