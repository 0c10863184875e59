#pragma once
/// One virtual Xbox 360 pad on Linux uinput, and the probe that tells whether
/// uinput can be used at all.
///
///   if (probeUinput() == VIGEM_RESULT_SUCCESS) {
///       PadDevice pad = PadDevice::create();   // the pad appears
///       x360::writeReport(pad.fd(), report);
///   }                                          // the pad disappears
///
/// Failures raise BusFailure with the bus's result code.
/// Thread-safety: a PadDevice has one owner; its fd may be written from several threads.

#include "platform/posix/UniqueFd.hpp"
#include "platform/vigem/Vigem.hpp"

#include <array>
#include <span>

namespace kestrova::platform::vigem {

/// Where the uinput node may be; the second name is used by some distributions.
inline constexpr std::array<const char*, 2> uinputPaths{"/dev/uinput", "/dev/input/uinput"};

/// Opens the first of `paths` that exists, non-blocking.
UniqueFd openUinput(std::span<const char* const> paths = uinputPaths);

/// Opens uinput, checks that it is new enough for this layer, and closes it again.
VigemResult probeUinput(std::span<const char* const> paths = uinputPaths);

class PadDevice {
public:
    /// Declares the pad on a new uinput descriptor and creates it.
    static PadDevice create();

    PadDevice(PadDevice&&) noexcept = default;
    PadDevice& operator=(PadDevice&&) = delete;
    /// Destroys the device before the descriptor closes.
    ~PadDevice();

    int fd() const noexcept { return fd_.get(); }

private:
    explicit PadDevice(UniqueFd fd) noexcept : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

}  // namespace kestrova::platform::vigem
