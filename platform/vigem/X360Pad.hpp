#pragma once
/// What the virtual pad looks like to the input system: the identity and event
/// codes of a wired Xbox 360 pad as the kernel's own driver reports them, and
/// the translation of one input report into the events of one frame.
///
///   auto events = x360::reportEvents(report);   // 19 values, then SYN_REPORT
///   ::write(fd, events.data(), sizeof events);
///
/// Games and SDL recognise the pad by exactly this identity and code set; an
/// extra key would shift SDL's button numbering. Thread-safety: pure functions
/// and constants.

#include "platform/vigem/Vigem.hpp"

#include <linux/input.h>

#include <array>
#include <cstdint>
#include <span>

namespace kestrova::platform::vigem::x360 {

inline constexpr input_id identity{.bustype = BUS_USB, .vendor = 0x045e, .product = 0x028e, .version = 0x0114};
inline constexpr char name[] = "Microsoft X-Box 360 pad";
/// Where the pad says it is plugged in; tells our pads from real ones in logs and tests.
inline constexpr char phys[] = "kestrova/virtual-pad";
/// Effects a game may upload at once; the kernel refuses force feedback with 0.
inline constexpr std::uint32_t maxEffects = 16;

struct KeyMapping {
    std::uint16_t mask;
    std::uint16_t code;
};

/// The eleven buttons that are keys; the four d-pad bits drive the hat instead.
inline constexpr std::array<KeyMapping, 11> keys{{
    {0x1000, BTN_A},
    {0x2000, BTN_B},
    {0x4000, BTN_X},
    {0x8000, BTN_Y},
    {0x0100, BTN_TL},
    {0x0200, BTN_TR},
    {0x0020, BTN_SELECT},
    {0x0010, BTN_START},
    {0x0400, BTN_MODE},
    {0x0040, BTN_THUMBL},
    {0x0080, BTN_THUMBR},
}};

inline constexpr std::uint16_t dpadUp = 0x0001;
inline constexpr std::uint16_t dpadDown = 0x0002;
inline constexpr std::uint16_t dpadLeft = 0x0004;
inline constexpr std::uint16_t dpadRight = 0x0008;

struct AxisSetup {
    std::uint16_t code;
    input_absinfo info;
};

inline constexpr input_absinfo stickRange{.value = 0, .minimum = -32768, .maximum = 32767, .fuzz = 16, .flat = 128, .resolution = 0};
inline constexpr input_absinfo triggerRange{.value = 0, .minimum = 0, .maximum = 255, .fuzz = 0, .flat = 0, .resolution = 0};
inline constexpr input_absinfo hatRange{.value = 0, .minimum = -1, .maximum = 1, .fuzz = 0, .flat = 0, .resolution = 0};

inline constexpr std::array<AxisSetup, 8> axes{{
    {ABS_X, stickRange},
    {ABS_Y, stickRange},
    {ABS_Z, triggerRange},
    {ABS_RX, stickRange},
    {ABS_RY, stickRange},
    {ABS_RZ, triggerRange},
    {ABS_HAT0X, hatRange},
    {ABS_HAT0Y, hatRange},
}};

/// FF_RUMBLE is what games use; the rest is what the kernel's driver offers too.
inline constexpr std::array<std::uint16_t, 6> forceFeedback{FF_RUMBLE, FF_PERIODIC, FF_SINE, FF_TRIANGLE, FF_SQUARE, FF_GAIN};

inline constexpr std::size_t eventsPerReport = keys.size() + axes.size() + 1;
using ReportEvents = std::array<input_event, eventsPerReport>;

/// One frame: every key, every axis (sticks' Y inverted, since up is negative on
/// Linux), then SYN_REPORT. Timestamps are zero; the kernel stamps the events.
ReportEvents reportEvents(const XUSB_REPORT& report) noexcept;

/// Writes one frame in a single write(), which the kernel applies as a whole.
/// Returns 0 or the errno of the write.
int writeReport(int fd, const XUSB_REPORT& report) noexcept;

}  // namespace kestrova::platform::vigem::x360
