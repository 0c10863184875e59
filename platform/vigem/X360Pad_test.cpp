/*
 * Checks the frame that reportEvents builds: that each button bit moves exactly one output, that
 * opposite d-pad bits cancel, that stick Y is inverted at its extremes, and that the frame holds
 * the declared codes once each with SYN_REPORT last. It also writes a frame through a pipe. The
 * helpers values and valueOf flatten a frame into comparable triples, so tests can diff a report
 * against the neutral one or look up a single code.
 */
#include "platform/vigem/X360Pad.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <utility>

namespace kestrova::platform::vigem::x360 {
namespace {

// Drops the timestamps, so frames compare by type, code and value only.
struct Value {
    std::uint16_t type;
    std::uint16_t code;
    std::int32_t value;
    bool operator==(const Value&) const = default;
};

std::vector<Value> values(const XUSB_REPORT& report) {
    std::vector<Value> out;
    for (const input_event& e : reportEvents(report)) out.push_back({e.type, e.code, e.value});
    return out;
}

// Returns the first event with that type and code. When there is none, it records a failure and
// returns 0 so the test goes on.
std::int32_t valueOf(const XUSB_REPORT& report, std::uint16_t type, std::uint16_t code) {
    for (const Value& v : values(report)) {
        if (v.type == type && v.code == code) return v.value;
    }
    ADD_FAILURE() << "no event " << type << "/" << code;
    return 0;
}

// One button bit and the single event it should change, relative to the neutral report.
struct MaskCase {
    std::uint16_t mask;
    Value expected;
};

// The neutral report has Y axes at ~0 = -1, so those are the base values.
const MaskCase maskCases[] = {
    {0x0001, {EV_ABS, ABS_HAT0Y, -1}}, {0x0002, {EV_ABS, ABS_HAT0Y, 1}},  {0x0004, {EV_ABS, ABS_HAT0X, -1}},
    {0x0008, {EV_ABS, ABS_HAT0X, 1}},  {0x0010, {EV_KEY, BTN_START, 1}},  {0x0020, {EV_KEY, BTN_SELECT, 1}},
    {0x0040, {EV_KEY, BTN_THUMBL, 1}}, {0x0080, {EV_KEY, BTN_THUMBR, 1}}, {0x0100, {EV_KEY, BTN_TL, 1}},
    {0x0200, {EV_KEY, BTN_TR, 1}},     {0x0400, {EV_KEY, BTN_MODE, 1}},   {0x1000, {EV_KEY, BTN_A, 1}},
    {0x2000, {EV_KEY, BTN_B, 1}},      {0x4000, {EV_KEY, BTN_X, 1}},      {0x8000, {EV_KEY, BTN_Y, 1}},
};

// Compares each pressed frame with the neutral frame index by index. This works because
// reportEvents always emits the same codes in the same order. For example, mask 0x0001 is dpadUp,
// so only ABS_HAT0Y changes, from 0 to 0 - 1 = -1.
TEST(X360PadTest, EachButtonMaskDrivesExactlyItsOwnOutput) {
    const std::vector<Value> neutral = values(XUSB_REPORT{});
    for (const MaskCase& c : maskCases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        const std::vector<Value> pressed = values(XUSB_REPORT{.buttons = c.mask});
        std::vector<Value> changed;
        for (std::size_t i = 0; i < pressed.size(); ++i) {
            if (pressed[i] != neutral[i]) changed.push_back(pressed[i]);
        }
        ASSERT_EQ(changed.size(), 1u);
        EXPECT_EQ(changed[0], c.expected);
    }
    // 0x0800 is neither in keys nor among the four d-pad masks, so the frame must equal the
    // neutral one.
    EXPECT_EQ(values(XUSB_REPORT{.buttons = 0x0800}), neutral) << "bit 11 is no button";
}

TEST(X360PadTest, OppositeDpadDirectionsCancelOnTheHat) {
    // 0x000F sets up, down, left and right together. Each hat then gets 1 - 1 = 0.
    const XUSB_REPORT all{.buttons = 0x000F};
    EXPECT_EQ(valueOf(all, EV_ABS, ABS_HAT0X), 0);
    EXPECT_EQ(valueOf(all, EV_ABS, ABS_HAT0Y), 0);
}

TEST(X360PadTest, StickYIsInvertedWithoutOverflowAndEverythingElsePassesUnchanged) {
    // Bitwise not in 16 bits: ~0 = -1, ~1 = -2, ~-1 = 0, ~32767 = -32768 and ~-32768 = 32767, so
    // both ends stay in range.
    const std::pair<std::int16_t, std::int32_t> yCases[] = {{0, -1}, {1, -2}, {-1, 0}, {32767, -32768}, {-32768, 32767}};
    for (auto [y, expected] : yCases) {
        SCOPED_TRACE(y);
        EXPECT_EQ(valueOf(XUSB_REPORT{.leftThumbY = y}, EV_ABS, ABS_Y), expected);
        EXPECT_EQ(valueOf(XUSB_REPORT{.rightThumbY = y}, EV_ABS, ABS_RY), expected);
    }
    // Triggers and X axes must pass through unchanged, including the extremes of the stick range.
    const XUSB_REPORT report{.leftTrigger = 255, .rightTrigger = 7, .leftThumbX = -32768, .rightThumbX = 32767};
    EXPECT_EQ(valueOf(report, EV_ABS, ABS_Z), 255);
    EXPECT_EQ(valueOf(report, EV_ABS, ABS_RZ), 7);
    EXPECT_EQ(valueOf(report, EV_ABS, ABS_X), -32768);
    EXPECT_EQ(valueOf(report, EV_ABS, ABS_RX), 32767);
}

TEST(X360PadTest, FrameCarriesEachDeclaredCodeOnceThenSynReport) {
    const std::vector<Value> frame = values(XUSB_REPORT{});
    // The frame ends with SYN_REPORT.
    EXPECT_EQ(frame.back(), (Value{EV_SYN, SYN_REPORT, 0}));

    std::set<std::pair<std::uint16_t, std::uint16_t>> declared;
    for (const KeyMapping& key : keys) declared.insert({EV_KEY, key.code});
    for (const AxisSetup& axis : axes) declared.insert({EV_ABS, axis.code});
    std::multiset<std::pair<std::uint16_t, std::uint16_t>> emitted;
    // Skips the final SYN_REPORT. A multiset keeps duplicates, so a code emitted twice would make
    // the comparison fail.
    for (std::size_t i = 0; i + 1 < frame.size(); ++i) emitted.insert({frame[i].type, frame[i].code});
    EXPECT_EQ(emitted, (std::multiset(declared.begin(), declared.end())));
}

TEST(X360PadTest, WriteReportSendsTheWholeFrameInOneWrite) {
    int ends[2];
    // A non-blocking pipe, so the read below returns whatever is buffered instead of waiting.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    const XUSB_REPORT report{.buttons = 0x1001, .leftThumbY = 100};
    ASSERT_EQ(writeReport(ends[1], report), 0);

    ReportEvents received{};
    EXPECT_EQ(::read(ends[0], received.data(), sizeof received + 1), static_cast<ssize_t>(sizeof received));
    const ReportEvents expected = reportEvents(report);
    EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin(), [](const input_event& a, const input_event& b) {
        // Timestamps must be zero, because reportEvents value-initialises each event.
        return a.type == b.type && a.code == b.code && a.value == b.value && a.input_event_sec == 0 && a.input_event_usec == 0;
    }));

    ::close(ends[0]);
    ::close(ends[1]);
    // Both ends are closed, so the write fails and writeReport must hand back EBADF as the errno.
    EXPECT_EQ(writeReport(ends[1], report), EBADF);
}

}  // namespace
}  // namespace kestrova::platform::vigem::x360
