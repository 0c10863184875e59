#pragma once
/// The force-feedback effects a game has uploaded to one pad, and the motor
/// strengths they add up to at a given time. uinput leaves effect timing to us,
/// so delay, length, repeat count and gain are kept here, the way the kernel
/// does it for real pads.
///
///   FfModel model;
///   model.upload(effect, now);        // from UI_BEGIN_FF_UPLOAD
///   model.play(effect.id, 1, now);    // from {EV_FF, id, 1}
///   Motors m = model.motorsAt(now);   // {large, small}
///   auto wake = model.nextChange();   // when motorsAt may change next
///
/// Thread-safety: one thread at a time.

#include <linux/input.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrova::platform::vigem {

/// Motor strengths as the pad reports them: large (low-frequency) and small.
struct Motors {
    std::uint8_t large = 0;
    std::uint8_t small = 0;
    bool operator==(const Motors&) const = default;
};

class FfModel {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int maxEffects = 16;

    /// Stores the effect under its id (replacing one there, which restarts
    /// timing if it plays). Returns 0, or -EINVAL for an id or type we do not offer.
    int upload(const ff_effect& effect, Clock::time_point now);
    void erase(int id);
    /// Starts the effect `count` times in a row; 0 stops it. Unknown ids are ignored.
    void play(int id, std::int32_t count, Clock::time_point now);
    void setGain(std::uint16_t gain) { gain_ = gain; }

    /// Ends the plays that are over by `now` and sums what still plays.
    Motors motorsAt(Clock::time_point now);
    /// The earliest start or end of a playing effect after the last `motorsAt`.
    std::optional<Clock::time_point> nextChange() const;

private:
    struct Slot {
        bool uploaded = false;
        ff_effect effect{};
        bool playing = false;
        std::int32_t playsLeft = 0;
        Clock::time_point startAt{};
        Clock::time_point stopAt{};  // meaningful when the length is not 0
    };

    static bool endless(const Slot& slot) { return slot.effect.replay.length == 0; }
    static void schedule(Slot& slot, Clock::time_point startFrom);
    static void expire(Slot& slot, Clock::time_point now);
    Slot* find(int id);

    std::array<Slot, maxEffects> slots_{};
    std::uint16_t gain_ = 0xffff;
    Clock::time_point lastUpdate_{};
};

}  // namespace kestrova::platform::vigem
