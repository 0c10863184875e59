/*
 * Converts a ControllerState into a bus report by OR-ing a fixed mask for each pressed button into
 * the button word, then copying the triggers and sticks across.
 */
#include "desktop/windows/ControllerReport.hpp"

#include <cstdint>
#include <utility>

namespace {

using com::kestrova::common::core::ControllerState;

/// Which bit of the report's button word each button sets.
constexpr std::pair<bool ControllerState::*, std::uint16_t> buttonMasks[] = {
    {&ControllerState::up, 0x0001},           {&ControllerState::down, 0x0002},
    {&ControllerState::left, 0x0004},         {&ControllerState::right, 0x0008},
    {&ControllerState::start, 0x0010},        {&ControllerState::back, 0x0020},
    {&ControllerState::leftThumb, 0x0040},    {&ControllerState::rightThumb, 0x0080},
    {&ControllerState::leftShoulder, 0x0100}, {&ControllerState::rightShoulder, 0x0200},
    {&ControllerState::guide, 0x0400},        {&ControllerState::a, 0x1000},
    {&ControllerState::b, 0x2000},            {&ControllerState::x, 0x4000},
    {&ControllerState::y, 0x8000},
};

}  // namespace

XUSB_REPORT toXusbReport(const ControllerState& state) noexcept {
    XUSB_REPORT report;
    // Example: guide and y set 0x0400 and 0x8000, which gives 0x8400.
    for (const auto& [button, mask] : buttonMasks) {
        if (state.*button) report.buttons |= mask;
    }
    // The cast keeps the low eight bits, so a trigger of -1 goes out as 255.
    report.leftTrigger = static_cast<std::uint8_t>(state.leftTrigger);
    report.rightTrigger = static_cast<std::uint8_t>(state.rightTrigger);
    // Sticks are copied without scaling or clamping.
    report.leftThumbX = state.leftThumbX;
    report.leftThumbY = state.leftThumbY;
    report.rightThumbX = state.rightThumbX;
    report.rightThumbY = state.rightThumbY;
    return report;
}
