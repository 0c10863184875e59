#pragma once
/// One snapshot of a phone's on-screen controller: fifteen buttons, two
/// sticks and two triggers, decoded from the 12-byte payload of a type-1 frame.
///
///   auto state = ControllerState::deserialize(payload);
///   if (state.a && state != ControllerState::neutralState) { ... }
///
/// Axes and triggers pass through exactly as the phone sent them; a trigger
/// byte of 128..255 reads as -128..-1. Thread-safety: an immutable value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/ByteBuffer.hpp"

namespace com::kestrova::common::core {

struct ControllerState {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool start = false;
    bool back = false;
    bool leftThumb = false;
    bool rightThumb = false;
    bool leftShoulder = false;
    bool rightShoulder = false;
    bool guide = false;
    bool a = false;
    bool b = false;
    bool x = false;
    bool y = false;
    std::int16_t leftThumbX = 0;
    std::int16_t leftThumbY = 0;
    std::int16_t rightThumbX = 0;
    std::int16_t rightThumbY = 0;
    std::int8_t leftTrigger = 0;
    std::int8_t rightTrigger = 0;
    /// The phone app's mode object; this program never makes one, so it is always absent.
    std::nullptr_t mode = nullptr;

    /// Every button released, both sticks centred, both triggers at rest.
    static const ControllerState neutralState;

    /// Consumes exactly 12 bytes from the front of `payload`; later bytes stay
    /// for the caller. Fewer than 12 bytes raise `EndOfDataException`.
    static ControllerState deserialize(runtime::ByteBuffer& payload);

    bool operator==(const ControllerState&) const = default;
    std::int32_t hashCode() const;
    /// "ControllerState(up=false, down=false, ..., mode=null)".
    std::string toString() const;

    template <class Visit>
    void visitFields(Visit&& visit) const {
        visit("up", up);
        visit("down", down);
        visit("left", left);
        visit("right", right);
        visit("start", start);
        visit("back", back);
        visit("leftThumb", leftThumb);
        visit("rightThumb", rightThumb);
        visit("leftShoulder", leftShoulder);
        visit("rightShoulder", rightShoulder);
        visit("guide", guide);
        visit("a", a);
        visit("b", b);
        visit("x", x);
        visit("y", y);
        visit("leftThumbX", leftThumbX);
        visit("leftThumbY", leftThumbY);
        visit("rightThumbX", rightThumbX);
        visit("rightThumbY", rightThumbY);
        visit("leftTrigger", leftTrigger);
        visit("rightTrigger", rightTrigger);
        visit("mode", mode);
    }
};

inline constexpr ControllerState ControllerState::neutralState{};

}  // namespace com::kestrova::common::core
