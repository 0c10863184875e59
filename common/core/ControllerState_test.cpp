/*
 * Tests decoding of the 12-byte controller payload: each bit of the button word, axes and triggers
 * taken bit for bit, all-zero bytes as the neutral state, field-by-field equality and hash, and
 * that exactly 12 bytes are consumed.
 */
#include "common/core/ControllerState.hpp"

#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/Errors.hpp"

namespace com::kestrova::common::core {
namespace {

using runtime::ByteBuffer;

ControllerState decode(std::vector<std::uint8_t> bytes) {
    ByteBuffer payload(std::move(bytes));
    return ControllerState::deserialize(payload);
}

// Buttons in button-word order without bit 11, so index i is bit i below 11 and bit i+1 from index
// 11 on; index 11, a, is bit 12.
std::array<bool, 15> buttons(const ControllerState& s) {
    return {s.up,           s.down,          s.left,  s.right, s.start, s.back, s.leftThumb, s.rightThumb,
            s.leftShoulder, s.rightShoulder, s.guide, s.a,     s.b,     s.x,    s.y};
}

struct ButtonCase {
    std::uint8_t low;
    std::uint8_t high;
    std::array<bool, 15> pressed;  // up, down, left, right, start, back, leftThumb, rightThumb,
                                   // leftShoulder, rightShoulder, guide, a, b, x, y
};

TEST(ControllerState, DecodesTheButtonWord) {
    constexpr bool T = true, F = false;
    // High byte F7 sets every bit from 8 to 15 but 11, and low byte 7E sets bits 1 to 6, down
    // through leftThumb.
    const ButtonCase cases[] = {
        {0x00, 0x08, {F, F, F, F, F, F, F, F, F, F, F, F, F, F, F}},  // bit 11 carries nothing
        {0xFF, 0xFF, {T, T, T, T, T, T, T, T, T, T, T, T, T, T, T}},
        {0x81, 0x10, {T, F, F, F, F, F, F, T, F, F, F, T, F, F, F}},  // up, rightThumb, a
        {0x00, 0xF7, {F, F, F, F, F, F, F, F, T, T, T, T, T, T, T}},  // every high bit but 11
        {0x7E, 0x00, {F, T, T, T, T, T, T, F, F, F, F, F, F, F, F}},
    };
    for (const auto& c : cases) {
        // Labels a failing case with its two bytes in hex, high byte first.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.high) << int(c.low));
        // Only the button word varies; the ten zero bytes after it keep the axes and triggers out
        // of the check.
        EXPECT_EQ(buttons(decode({c.low, c.high, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), c.pressed);
    }
}

TEST(ControllerState, PassesAxesAndTriggersThroughBitForBit) {
    // 00 80 gives 0x8000, -32768; FF 7F gives 32767; FF FF gives -1; 34 12 gives 0x1234; trigger
    // byte FF reads as -1.
    const auto state = decode({0x81, 0x10, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x34, 0x12, 0xFF, 0x05});
    EXPECT_EQ(state.leftThumbX, -32768);
    EXPECT_EQ(state.leftThumbY, 32767);
    EXPECT_EQ(state.rightThumbX, -1);
    EXPECT_EQ(state.rightThumbY, 0x1234);
    EXPECT_EQ(state.leftTrigger, -1);
    EXPECT_EQ(state.rightTrigger, 5);
    EXPECT_EQ(state.toString(),
              "ControllerState(up=true, down=false, left=false, right=false, start=false, back=false, "
              "leftThumb=false, rightThumb=true, leftShoulder=false, rightShoulder=false, guide=false, "
              "a=true, b=false, x=false, y=false, leftThumbX=-32768, leftThumbY=32767, rightThumbX=-1, "
              "rightThumbY=4660, leftTrigger=-1, rightTrigger=5, mode=null)");
}

TEST(ControllerState, ZeroBytesAreTheNeutralState) {
    const auto state = decode(std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(state, ControllerState::neutralState);
    // The expected value is recordHash over fifteen false buttons, 1237 each, followed by seven
    // zero fields.
    EXPECT_EQ(state.hashCode(), -63413269);
    EXPECT_EQ(ControllerState::neutralState.toString(),
              "ControllerState(up=false, down=false, left=false, right=false, start=false, back=false, "
              "leftThumb=false, rightThumb=false, leftShoulder=false, rightShoulder=false, guide=false, "
              "a=false, b=false, x=false, y=false, leftThumbX=0, leftThumbY=0, rightThumbX=0, "
              "rightThumbY=0, leftTrigger=0, rightTrigger=0, mode=null)");
}

// Equal bytes must give equal states with equal hashes, and one changed field must change both.
TEST(ControllerState, EqualAndHashFieldByField) {
    const std::vector<std::uint8_t> bytes = {0x81, 0x10, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0, 0, 0xFF, 0x05};
    const auto first = decode(bytes);
    const auto second = decode(bytes);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.hashCode(), second.hashCode());
    // Folded with wrapping 32-bit arithmetic and signed field values.
    EXPECT_EQ(first.hashCode(), -1988009249);

    // Only rightTrigger differs, by 1; mode is folded after it, so the hash moves by 31 in
    // wrapping arithmetic.
    auto moved = first;
    moved.rightTrigger = 6;
    EXPECT_NE(moved, first);
    EXPECT_NE(moved.hashCode(), first.hashCode());
}

// Eleven bytes are one short of the layout; from thirteen, exactly one byte must stay for the next
// reader.
TEST(ControllerState, ConsumesExactlyTwelveBytes) {
    ByteBuffer shortPayload(std::vector<std::uint8_t>(11, 0));
    EXPECT_THROW(ControllerState::deserialize(shortPayload), runtime::EndOfDataException);

    ByteBuffer longPayload(std::vector<std::uint8_t>(13, 0));
    EXPECT_EQ(ControllerState::deserialize(longPayload), ControllerState::neutralState);
    EXPECT_EQ(longPayload.remaining(), 1u);
}

}  // namespace
}  // namespace com::kestrova::common::core
