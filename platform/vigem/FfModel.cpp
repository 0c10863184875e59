/*
 * Keeps up to maxEffects rumble or periodic effects in slots indexed by effect id and turns them
 * into two 8-bit motor strengths. upload, erase and play change slots; motorsAt lets expire end or
 * advance finished plays before summing what has started, and nextChange names the next start or
 * stop after that call, so a caller can wait until then.
 */
#include "platform/vigem/FfModel.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace kestrova::platform::vigem {
namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t fullStrength = 0xffff;

}  // namespace

FfModel::Slot* FfModel::find(int id) {
    // Out-of-range ids and slots that are not uploaded give nullptr, so play and erase ignore
    // them.
    if (id < 0 || id >= maxEffects || !slots_[id].uploaded) return nullptr;
    return &slots_[id];
}

void FfModel::schedule(Slot& slot, Clock::time_point startFrom) {
    slot.startAt = startFrom + milliseconds(slot.effect.replay.delay);
    slot.stopAt = slot.startAt + milliseconds(slot.effect.replay.length);
}

void FfModel::expire(Slot& slot, Clock::time_point now) {
    if (!slot.playing || endless(slot) || now < slot.stopAt) return;
    // Each further play starts `delay` after the previous one stopped.
    const auto period = milliseconds(slot.effect.replay.delay) + milliseconds(slot.effect.replay.length);
    // With delay 50 and length 100, a play stopping at 150 that is seen at 150 gives 0/150 + 1 = 1
    // stop, so the next play runs from 200 to 300.
    const auto stopsPassed = (now - slot.stopAt) / period + 1;
    if (stopsPassed >= slot.playsLeft) {
        slot.playing = false;
        return;
    }
    slot.playsLeft -= static_cast<std::int32_t>(stopsPassed);
    slot.startAt += stopsPassed * period;
    slot.stopAt += stopsPassed * period;
}

int FfModel::upload(const ff_effect& effect, Clock::time_point now) {
    if (effect.id < 0 || effect.id >= maxEffects) return -EINVAL;
    if (effect.type != FF_RUMBLE && effect.type != FF_PERIODIC) return -EINVAL;
    Slot& slot = slots_[effect.id];
    slot.effect = effect;
    slot.uploaded = true;
    // Replacing a playing effect restarts its delay and length from now; playsLeft is kept.
    if (slot.playing) schedule(slot, now);
    return 0;
}

void FfModel::erase(int id) {
    // Clears uploaded too, so later play calls on this id are ignored.
    if (Slot* slot = find(id)) *slot = Slot{};
}

void FfModel::play(int id, std::int32_t count, Clock::time_point now) {
    Slot* slot = find(id);
    if (slot == nullptr) return;
    slot->playing = count > 0;
    slot->playsLeft = count;
    if (slot->playing) schedule(*slot, now);
}

Motors FfModel::motorsAt(Clock::time_point now) {
    lastUpdate_ = now;
    std::uint32_t strong = 0;
    std::uint32_t weak = 0;
    for (Slot& slot : slots_) {
        expire(slot, now);
        if (!slot.playing || now < slot.startAt) continue;
        if (slot.effect.type == FF_RUMBLE) {
            strong += slot.effect.u.rumble.strong_magnitude * std::uint32_t{gain_} / fullStrength;
            weak += slot.effect.u.rumble.weak_magnitude * std::uint32_t{gain_} / fullStrength;
        } else {
            const auto magnitude = static_cast<std::uint32_t>(std::abs(slot.effect.u.periodic.magnitude));
            // The periodic magnitude is signed, so full scale is 0x7fff. A magnitude of 0x2000 at
            // full gain gives 0x4000, and sums past 0xffff are clamped below.
            const std::uint32_t both = magnitude * gain_ / 0x7fff;
            strong += both;
            weak += both;
        }
    }
    // 0xffff gives 255 and 0x8000 gives 128.
    return {static_cast<std::uint8_t>(std::min(strong, fullStrength) >> 8),
            static_cast<std::uint8_t>(std::min(weak, fullStrength) >> 8)};
}

std::optional<FfModel::Clock::time_point> FfModel::nextChange() const {
    std::optional<Clock::time_point> next;
    for (const Slot& slot : slots_) {
        if (!slot.playing) continue;
        std::optional<Clock::time_point> change;
        // An effect still in its delay changes when it starts. A started one changes when it
        // stops, unless it is endless.
        if (slot.startAt > lastUpdate_) {
            change = slot.startAt;
        } else if (!endless(slot)) {
            change = slot.stopAt;
        }
        if (change && (!next || *change < *next)) next = change;
    }
    return next;
}

}  // namespace kestrova::platform::vigem
