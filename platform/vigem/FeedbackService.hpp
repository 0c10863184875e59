#pragma once
/// The loop that serves one pad's force feedback: it answers the kernel's effect
/// upload and erase requests, follows play and stop events, keeps effect timing
/// and hands every change of the motor strengths to a sink.
///
///   FeedbackService service{deviceFd, kernelFfRequests(), [](Motors m) { ... }};
///   std::thread thread{[&] { service.run(); }};
///   service.announce();   // the sink gets the current strengths once more
///   service.stop();       // from any thread; run() returns promptly
///   thread.join();
///
/// A game waits in its upload call until we answer, so the loop must run for
/// as long as the device exists, whether or not anyone listens. When it ends
/// while motors still run, the sink gets one final (0, 0).
/// Thread-safety: run() on one thread; stop() and announce() from any thread.

#include "platform/vigem/FfModel.hpp"
#include "platform/posix/UniqueFd.hpp"

#include <linux/uinput.h>

#include <atomic>
#include <functional>

namespace kestrova::platform::vigem {

/// The four force-feedback requests of a uinput device; each returns 0 or an errno.
class FfRequests {
public:
    virtual ~FfRequests() = default;
    virtual int beginUpload(int fd, uinput_ff_upload& upload) = 0;
    virtual int endUpload(int fd, const uinput_ff_upload& upload) = 0;
    virtual int beginErase(int fd, uinput_ff_erase& erase) = 0;
    virtual int endErase(int fd, const uinput_ff_erase& erase) = 0;
};

/// The requests as ioctls on a real uinput device.
FfRequests& kernelFfRequests();

class FeedbackService {
public:
    using Sink = std::function<void(Motors)>;

    /// Raises std::system_error when the wake-up descriptor cannot be made.
    FeedbackService(int deviceFd, FfRequests& requests, Sink sink);

    /// Serves until stop() or until the device goes away.
    void run();
    void stop() noexcept;
    void announce() noexcept;

private:
    void wake() noexcept;
    /// Reads every pending event; false when the device is gone.
    bool drainDevice(FfModel::Clock::time_point now);
    void handle(const input_event& event, FfModel::Clock::time_point now);
    void answerUpload(std::uint32_t requestId, FfModel::Clock::time_point now);
    void answerErase(std::uint32_t requestId);
    void send(Motors motors);

    int deviceFd_;
    FfRequests& requests_;
    Sink sink_;
    UniqueFd wakeFd_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> announceRequested_{false};
    FfModel model_;
    Motors lastSent_{};
};

}  // namespace kestrova::platform::vigem
