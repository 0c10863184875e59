/*
 * Turns one XUSB_REPORT into a fixed frame of evdev events and writes that frame to a file
 * descriptor. reportEvents fills the frame in a fixed order: one EV_KEY event per entry of keys,
 * the eight axes in the order of axes, then SYN_REPORT. That makes 11 + 8 + 1 = 20 events.
 * writeReport builds the frame and sends it with one write call.
 */
#include "platform/vigem/X360Pad.hpp"

#include <cerrno>
#include <unistd.h>

namespace kestrova::platform::vigem::x360 {
namespace {

input_event event(std::uint16_t type, std::uint16_t code, std::int32_t value) noexcept {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

// Returns 0 or 1 and not the masked bit, so two d-pad directions can be subtracted into a hat
// value.
int pressed(std::uint16_t buttons, std::uint16_t mask) noexcept { return (buttons & mask) != 0 ? 1 : 0; }

/// Linux sticks grow downwards; ~y maps 32767 to -32768 and back without overflow.
std::int32_t invert(std::int16_t y) noexcept { return static_cast<std::int16_t>(~y); }

}  // namespace

ReportEvents reportEvents(const XUSB_REPORT& report) noexcept {
    ReportEvents out{};
    std::size_t n = 0;
    for (const KeyMapping& key : keys) {
        out[n++] = event(EV_KEY, key.code, pressed(report.buttons, key.mask));
    }
    out[n++] = event(EV_ABS, ABS_X, report.leftThumbX);
    out[n++] = event(EV_ABS, ABS_Y, invert(report.leftThumbY));
    out[n++] = event(EV_ABS, ABS_Z, report.leftTrigger);
    out[n++] = event(EV_ABS, ABS_RX, report.rightThumbX);
    out[n++] = event(EV_ABS, ABS_RY, invert(report.rightThumbY));
    out[n++] = event(EV_ABS, ABS_RZ, report.rightTrigger);
    // Right minus left: right alone gives 1, left alone gives -1, and both or neither give 0,
    // which stays inside hatRange.
    out[n++] = event(EV_ABS, ABS_HAT0X, pressed(report.buttons, dpadRight) - pressed(report.buttons, dpadLeft));
    out[n++] = event(EV_ABS, ABS_HAT0Y, pressed(report.buttons, dpadDown) - pressed(report.buttons, dpadUp));
    // SYN_REPORT comes last so the key and axis values above form one frame.
    out[n++] = event(EV_SYN, SYN_REPORT, 0);
    return out;
}

int writeReport(int fd, const XUSB_REPORT& report) noexcept {
    const ReportEvents events = reportEvents(report);
    for (;;) {
        const ssize_t written = ::write(fd, events.data(), sizeof events);
        // Success only when the kernel took the whole frame.
        if (written == static_cast<ssize_t>(sizeof events)) return 0;
        // A short count is reported as EIO and is not sent again.
        if (written >= 0) return EIO;
        // Only an interrupted call is retried; any other errno is returned as it is.
        if (errno != EINTR) return errno;
    }
}

}  // namespace kestrova::platform::vigem::x360
