/*
 * Checks toXusbReport's button word against hand-built masks, and its triggers and sticks against
 * the report's raw bytes.
 */
#include "desktop/windows/ControllerReport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using com::kestrova::common::core::ControllerState;

/// The report as the bytes that go to the bus.
std::array<std::uint8_t, 12> bytesOf(const XUSB_REPORT& report) {
    std::array<std::uint8_t, 12> bytes;
    // Copies the report's in-memory layout, so the expected arrays also fix field order and byte
    // order.
    std::memcpy(bytes.data(), &report, bytes.size());
    return bytes;
}

TEST(ControllerReportTest, ButtonWords) {
    struct Case {
        const char* name;
        ControllerState state;
        std::uint16_t buttons;
    };
    ControllerState guideAndY;
    guideAndY.guide = true;
    guideAndY.y = true;
    ControllerState all;
    all.up = all.down = all.left = all.right = all.start = all.back = true;
    all.leftThumb = all.rightThumb = all.leftShoulder = all.rightShoulder = all.guide = true;
    all.a = all.b = all.x = all.y = true;
    ControllerState upRightThumbA;
    upRightThumbA.up = upRightThumbA.rightThumb = upRightThumbA.a = true;
    // Every button gives 0xFFFF without bit 11 (0x0800), that is 0xF7FF; up, right thumb and a
    // give 0x0001 + 0x0080 + 0x1000 = 0x1081.
    const Case cases[] = {
        {"none", ControllerState{}, 0x0000},
        {"guide and y", guideAndY, 0x8400},
        {"every button", all, 0xF7FF},
        {"up, right stick, a", upRightThumbA, 0x1081},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toXusbReport(c.state).buttons, c.buttons);
    }
}

TEST(ControllerReportTest, AxesAndTriggersGoOutUnchanged) {
    ControllerState state;
    state.leftThumbY = -32768;
    state.rightTrigger = -1;
    state.leftTrigger = 0x7F;
    state.leftThumbX = 1;
    state.rightThumbX = -2;
    state.rightThumbY = 32767;
    // Read from these bytes: buttons 00 00, triggers 7F and FF, then each stick axis low byte
    // first, so -32768 is 00 80, -2 is FE FF and 32767 is FF 7F.
    const std::array<std::uint8_t, 12> expected{0x00, 0x00, 0x7F, 0xFF, 0x01, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0x7F};
    EXPECT_EQ(bytesOf(toXusbReport(state)), expected);
}

}  // namespace
