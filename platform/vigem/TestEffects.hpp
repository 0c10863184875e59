#pragma once
/// Force-feedback effects as a game uploads them, for the tests of this module.
///
///   ff_effect effect = test_effects::rumble(0, 0xffff, 0x8000);
///
/// Thread-safety: pure functions.

#include <linux/input.h>

#include <cstdint>

namespace kestrova::platform::vigem::test_effects {

inline ff_effect rumble(std::int16_t id, std::uint16_t strong, std::uint16_t weak, std::uint16_t lengthMs = 0,
                        std::uint16_t delayMs = 0) {
    ff_effect effect{};
    effect.type = FF_RUMBLE;
    effect.id = id;
    effect.u.rumble.strong_magnitude = strong;
    effect.u.rumble.weak_magnitude = weak;
    effect.replay.length = lengthMs;
    effect.replay.delay = delayMs;
    return effect;
}

inline ff_effect periodic(std::int16_t id, std::int16_t magnitude) {
    ff_effect effect{};
    effect.type = FF_PERIODIC;
    effect.id = id;
    effect.u.periodic.waveform = FF_SINE;
    effect.u.periodic.magnitude = magnitude;
    return effect;
}

/// An effect type the pad does not offer.
inline ff_effect spring(std::int16_t id) {
    ff_effect effect{};
    effect.type = FF_SPRING;
    effect.id = id;
    return effect;
}

}  // namespace kestrova::platform::vigem::test_effects
