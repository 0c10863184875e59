/*
 * Checks FfModel against fixed time points. The tests cover strength summing with gain and
 * clamping, delay, length and repeats, and the wake-up times from nextChange. They also cover
 * re-uploading while playing and calls with erased, unknown or unsupported effects.
 */
#include "platform/vigem/FfModel.hpp"

#include "platform/vigem/TestEffects.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kestrova::platform::vigem {
namespace {

using namespace std::chrono_literals;
using Clock = FfModel::Clock;

using test_effects::periodic;
using test_effects::rumble;

// A fixed time point, so no test reads the real clock.
const Clock::time_point t0{1h};

TEST(FfModelTest, RumblePlaysUntilStoppedWithStrongOnTheLargeMotor) {
    FfModel model;
    ASSERT_EQ(model.upload(rumble(0, 0xffff, 0x8000), t0), 0);
    EXPECT_EQ(model.motorsAt(t0), (Motors{}));

    model.play(0, 1, t0);
    EXPECT_EQ(model.motorsAt(t0), (Motors{255, 128}));
    EXPECT_EQ(model.motorsAt(t0 + 24h), (Motors{255, 128})) << "length 0 plays until stopped";
    // The effect started at t0, no later than the last motorsAt, and has no length, so nothing is
    // pending.
    EXPECT_EQ(model.nextChange(), std::nullopt);

    model.play(0, 0, t0 + 25h);
    EXPECT_EQ(model.motorsAt(t0 + 25h), (Motors{}));
}

TEST(FfModelTest, EffectsAddUpScaledByGainAndClamped) {
    FfModel model;
    model.upload(rumble(0, 0xc000, 0x1000), t0);
    model.upload(rumble(1, 0xc000, 0x1000), t0);
    model.upload(periodic(2, -0x2000), t0);
    for (int id : {0, 1, 2}) model.play(id, 1, t0);
    // strong: 0xc000 + 0xc000 clamps; weak: 0x1000 + 0x1000 + 0x2000 * 0xffff / 0x7fff
    EXPECT_EQ(model.motorsAt(t0), (Motors{0xff, 0x60}));

    model.setGain(0x8000);
    model.play(1, 0, t0);
    model.play(2, 0, t0);
    // Only effect 0 plays, at half gain: 0xc000 * 0x8000 / 0xffff = 0x6000 and 0x1000 gives 0x800,
    // so the high bytes are 0x60 and 0x08.
    EXPECT_EQ(model.motorsAt(t0), (Motors{0x60, 0x08}));
}

TEST(FfModelTest, DelayLengthAndRepeatsAreKept) {
    FfModel model;
    model.upload(rumble(3, 0xffff, 0xffff, 100, 50), t0);
    model.play(3, 2, t0);

    // The 50ms start and the 100ms plays show a delay of 50 and a length of 100. The second play
    // begins one delay after the first stops.
    const std::pair<std::chrono::milliseconds, bool> timeline[] = {
        {0ms, false}, {49ms, false}, {50ms, true}, {149ms, true}, {150ms, false},  // first play
        {199ms, false}, {200ms, true}, {299ms, true}, {300ms, false}, {10s, false},  // second, then done
    };
    for (auto [at, on] : timeline) {
        SCOPED_TRACE(at.count());
        EXPECT_EQ(model.motorsAt(t0 + at), on ? (Motors{255, 255}) : Motors{});
    }
}

TEST(FfModelTest, NextChangeIsTheNextStartOrStop) {
    FfModel model;
    model.upload(rumble(0, 0xffff, 0, 100, 50), t0);
    model.play(0, 1, t0);
    model.motorsAt(t0);
    // Still in its delay, so the next change is the start.
    EXPECT_EQ(model.nextChange(), t0 + 50ms);
    model.motorsAt(t0 + 60ms);
    EXPECT_EQ(model.nextChange(), t0 + 150ms);
    model.motorsAt(t0 + 150ms);
    // The single play ended at 150ms, so nothing more is scheduled.
    EXPECT_EQ(model.nextChange(), std::nullopt);
}

TEST(FfModelTest, ReuploadWhilePlayingTakesNewStrengthsAndRestartsTiming) {
    FfModel model;
    model.upload(rumble(0, 0xffff, 0xffff, 100), t0);
    model.play(0, 1, t0);
    model.upload(rumble(0, 0x8000, 0, 100), t0 + 90ms);
    // Timing restarted at 90ms, so the 100ms play now lasts until 190ms with the new strengths.
    EXPECT_EQ(model.motorsAt(t0 + 150ms), (Motors{128, 0}));
    model.upload(rumble(0, 0, 0, 100), t0 + 160ms);
    EXPECT_EQ(model.motorsAt(t0 + 160ms), (Motors{}));
}

TEST(FfModelTest, EraseUnknownIdsAndUnsupportedEffects) {
    FfModel model;
    model.upload(rumble(0, 0xffff, 0xffff), t0);
    model.play(0, 1, t0);
    model.erase(0);
    EXPECT_EQ(model.motorsAt(t0), (Motors{}));
    model.play(0, 1, t0);
    EXPECT_EQ(model.motorsAt(t0), (Motors{})) << "an erased effect cannot be played";

    model.play(7, 1, t0);
    // FF_GAIN used as an id is past maxEffects, so it is ignored like any unknown id.
    model.play(FF_GAIN, 1, t0);
    EXPECT_EQ(model.motorsAt(t0), (Motors{}));

    // A spring effect has a type other than rumble or periodic.
    EXPECT_EQ(model.upload(test_effects::spring(1), t0), -EINVAL);
    EXPECT_EQ(model.upload(rumble(FfModel::maxEffects, 1, 1), t0), -EINVAL);
    EXPECT_EQ(model.upload(rumble(-1, 1, 1), t0), -EINVAL);
}

}  // namespace
}  // namespace kestrova::platform::vigem
