/*
 * Builds one virtual Xbox 360 pad on uinput and removes it again. openUinput finds a node, and
 * declarePad sets the key, axis and force-feedback capability bits before it creates the device.
 * The destructor destroys the device while the descriptor is still open. probeUinput opens a node
 * only to check its protocol version. Every failing open or ioctl becomes a thrown BusFailure
 * carrying a result code.
 */
#include "platform/vigem/PadDevice.hpp"

#include "platform/vigem/BusFailure.hpp"
#include "platform/vigem/X360Pad.hpp"

#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

namespace kestrova::platform::vigem {
namespace {

/// UI_DEV_SETUP and UI_ABS_SETUP came with version 5.
constexpr unsigned minimumVersion = 5;

template <typename Argument>
void request(int fd, unsigned long code, Argument argument) {
    // Any negative return throws with the result mapped from errno, so declarePad stops at the
    // first step the kernel refuses.
    if (::ioctl(fd, code, argument) < 0) throw BusFailure{resultFromErrno(errno)};
}

void declarePad(int fd) {
    request(fd, UI_SET_EVBIT, EV_KEY);
    for (const x360::KeyMapping& key : x360::keys) request(fd, UI_SET_KEYBIT, int{key.code});
    request(fd, UI_SET_EVBIT, EV_ABS);
    for (const x360::AxisSetup& axis : x360::axes) {
        const uinput_abs_setup setup{.code = axis.code, .absinfo = axis.info};
        request(fd, UI_SET_ABSBIT, int{axis.code});
        request(fd, UI_ABS_SETUP, &setup);
    }
    request(fd, UI_SET_PHYS, x360::phys);
    request(fd, UI_SET_EVBIT, EV_FF);
    for (std::uint16_t effect : x360::forceFeedback) request(fd, UI_SET_FFBIT, int{effect});

    uinput_setup setup{};
    setup.id = x360::identity;
    // The zero-initialised setup and a copy of at most size minus one bytes keep the name
    // terminated.
    std::strncpy(setup.name, x360::name, sizeof setup.name - 1);
    setup.ff_effects_max = x360::maxEffects;
    request(fd, UI_DEV_SETUP, &setup);
    request(fd, UI_DEV_CREATE, 0);
}

}  // namespace

UniqueFd openUinput(std::span<const char* const> paths) {
    // The error stays ENOENT when every path is missing or the list is empty, so the caller sees a
    // missing bus. EINTR retries the same path, and any other error stops the search.
    int error = ENOENT;
    for (const char* path : paths) {
        do {
            UniqueFd fd{::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC)};
            if (fd) return fd;
            error = errno;
        } while (error == EINTR);
        if (error != ENOENT) break;
    }
    throw BusFailure{resultFromOpenErrno(error)};
}

VigemResult probeUinput(std::span<const char* const> paths) {
    return guarded([&] {
        const UniqueFd fd = openUinput(paths);
        unsigned version = 0;
        // /dev/null opens but fails this ioctl, which also counts as too old, as the tests check.
        if (::ioctl(fd.get(), UI_GET_VERSION, &version) < 0 || version < minimumVersion) {
            throw BusFailure{VIGEM_RESULT_BUS_TOO_OLD};
        }
    });
}

PadDevice PadDevice::create() {
    UniqueFd fd = openUinput();
    declarePad(fd.get());
    return PadDevice{std::move(fd)};
}

PadDevice::~PadDevice() {
    // This is skipped for a moved-from object, whose descriptor is empty.
    if (fd_) ::ioctl(fd_.get(), UI_DEV_DESTROY);
}

}  // namespace kestrova::platform::vigem
