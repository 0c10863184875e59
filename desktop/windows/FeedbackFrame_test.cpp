/*
 * Checks a feedback frame's bytes: after the type byte 02, the payload 40 FF 01 puts the small
 * motor first.
 */
#include "desktop/windows/FeedbackFrame.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(FeedbackFrameTest, SmallMotorComesFirstAndNoSequenceNumber) {
    const runtime::ByteBuffer frame = feedbackFrame(0xFF, 0x40, 1);
    const std::vector<std::uint8_t> bytes(frame.unread().begin(), frame.unread().end());
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x08, 0x00, 0x01, 0x03, 0x02, 0x40, 0xFF, 0x01}));
}

}  // namespace
