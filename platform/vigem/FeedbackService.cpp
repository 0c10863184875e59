/*
 * Serves force feedback for one device from a single thread's poll loop over the device descriptor
 * and an eventfd. Device events drive the FfModel: upload and erase requests are answered through
 * FfRequests, and gain and play events are passed to the model. The model's next change time
 * bounds each poll. Every pass sends the model's motor strengths to the sink when they differ from
 * lastSent_. stop and announce only set atomic flags and write to the eventfd, so they can be
 * called from other threads.
 */
#include "platform/vigem/FeedbackService.hpp"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

namespace kestrova::platform::vigem {
namespace {

using Clock = FfModel::Clock;

// Reads errno right after the call, before anything else can change it.
int ioctlResult(int result) { return result < 0 ? errno : 0; }

class KernelFfRequests final : public FfRequests {
public:
    int beginUpload(int fd, uinput_ff_upload& upload) override { return ioctlResult(::ioctl(fd, UI_BEGIN_FF_UPLOAD, &upload)); }
    int endUpload(int fd, const uinput_ff_upload& upload) override { return ioctlResult(::ioctl(fd, UI_END_FF_UPLOAD, &upload)); }
    int beginErase(int fd, uinput_ff_erase& erase) override { return ioctlResult(::ioctl(fd, UI_BEGIN_FF_ERASE, &erase)); }
    int endErase(int fd, const uinput_ff_erase& erase) override { return ioctlResult(::ioctl(fd, UI_END_FF_ERASE, &erase)); }
};

UniqueFd makeWakeFd() {
    // Non-blocking, so reading an already drained counter cannot stall the loop; several wakes add
    // up in the counter and are consumed by one read.
    UniqueFd fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    if (!fd) throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

/// poll() timeout in whole milliseconds, rounded up so that we never wake early.
int timeoutUntil(std::optional<Clock::time_point> deadline, Clock::time_point now) {
    // No pending timed change: -1 makes poll wait until an event arrives.
    if (!deadline) return -1;
    if (*deadline <= now) return 0;
    // Rounding up means, for example, that 1.2 ms left becomes 2 ms, so the next pass is at or
    // after the deadline and motorsAt sees the change.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
    // Very distant deadlines are clamped to the largest int timeout; the loop simply waits again.
    return wait > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(wait);
}

}  // namespace

FfRequests& kernelFfRequests() {
    static KernelFfRequests requests;
    return requests;
}

FeedbackService::FeedbackService(int deviceFd, FfRequests& requests, Sink sink)
    : deviceFd_(deviceFd), requests_(requests), sink_(std::move(sink)), wakeFd_(makeWakeFd()) {}

void FeedbackService::wake() noexcept {
    const std::uint64_t one = 1;
    // A full counter already means "wake up", so a failed write loses nothing.
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void FeedbackService::stop() noexcept {
    // The flag is stored before the wake write, so the loop sees it once poll returns.
    stopRequested_.store(true);
    wake();
}

void FeedbackService::announce() noexcept {
    announceRequested_.store(true);
    wake();
}

void FeedbackService::send(Motors motors) {
    lastSent_ = motors;
    sink_(motors);
}

void FeedbackService::run() {
    while (!stopRequested_.load()) {
        const Clock::time_point now = Clock::now();
        // Recomputed at the top of every pass, so a timed change found after a poll timeout is
        // sent without any event.
        if (const Motors motors = model_.motorsAt(now); motors != lastSent_) send(motors);

        std::array<pollfd, 2> fds{{{deviceFd_, POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}}};
        const int ready = ::poll(fds.data(), fds.size(), timeoutUntil(model_.nextChange(), now));
        // Interrupted polls are retried; any other poll error ends the loop.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;

        // The wake descriptor is handled before the device, so a stop ends the loop without first
        // draining pending device events.
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
            if (stopRequested_.load()) break;
            // exchange clears the flag, so one announce gives one send. lastSent_ is sent even
            // though it has not changed.
            if (announceRequested_.exchange(false)) send(lastSent_);
        }
        if ((fds[0].revents & POLLIN) != 0) {
            if (!drainDevice(Clock::now())) break;
        } else if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            break;
        }
    }
    // A final (0, 0) goes out only when the motors were left running.
    if (lastSent_ != Motors{}) send(Motors{});
}

bool FeedbackService::drainDevice(Clock::time_point now) {
    // Reads up to 16 events per call and repeats until the descriptor is empty.
    std::array<input_event, 16> events;
    for (;;) {
        const ssize_t bytes = ::read(deviceFd_, events.data(), sizeof events);
        if (bytes < 0 && errno == EINTR) continue;
        // The loop relies on deviceFd being non-blocking: EAGAIN marks the end of the pending
        // events, and every other error means the device failed.
        if (bytes < 0) return errno == EAGAIN;
        // End of file: the device is gone.
        if (bytes == 0) return false;
        const auto count = static_cast<std::size_t>(bytes) / sizeof(input_event);
        for (std::size_t i = 0; i < count; ++i) handle(events[i], now);
    }
}

void FeedbackService::handle(const input_event& event, Clock::time_point now) {
    if (event.type == EV_UINPUT && event.code == UI_FF_UPLOAD) {
        // For uinput requests the event value carries the request id.
        answerUpload(static_cast<std::uint32_t>(event.value), now);
    } else if (event.type == EV_UINPUT && event.code == UI_FF_ERASE) {
        answerErase(static_cast<std::uint32_t>(event.value));
    } else if (event.type == EV_FF && event.code == FF_GAIN) {
        // Gain is clamped to 0..0xffff before the model gets it.
        model_.setGain(static_cast<std::uint16_t>(std::clamp(event.value, 0, 0xffff)));
    } else if (event.type == EV_FF) {
        // Every other EV_FF code is an effect id. In the tests a value of 1 starts the effect and
        // 0 stops it.
        model_.play(event.code, event.value, now);
    }
}

void FeedbackService::answerUpload(std::uint32_t requestId, Clock::time_point now) {
    uinput_ff_upload upload{};
    upload.request_id = requestId;
    // A request the kernel no longer holds (the game gave up) has nothing to answer.
    if (requests_.beginUpload(deviceFd_, upload) != 0) return;
    // The model's verdict is sent back as is: 0, or a negative errno such as -EINVAL for an effect
    // it rejects.
    upload.retval = model_.upload(upload.effect, now);
    requests_.endUpload(deviceFd_, upload);
}

void FeedbackService::answerErase(std::uint32_t requestId) {
    uinput_ff_erase erase{};
    erase.request_id = requestId;
    if (requests_.beginErase(deviceFd_, erase) != 0) return;
    model_.erase(static_cast<int>(erase.effect_id));
    // An erase is always reported as successful to the kernel.
    erase.retval = 0;
    requests_.endErase(deviceFd_, erase);
}

}  // namespace kestrova::platform::vigem
