// The bus on Linux uinput: one uinput device and one feedback thread per added target.

#include "platform/vigem/BusFailure.hpp"
#include "platform/vigem/FeedbackService.hpp"
#include "platform/vigem/PadDevice.hpp"
#include "platform/vigem/PlayerSlots.hpp"
#include "platform/vigem/Vigem.hpp"
#include "platform/vigem/X360Pad.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

using namespace kestrova::platform::vigem;

// This is set only by a successful vigem_connect. Add checks it, while update and remove do not,
// so pads added before a disconnect keep working.
struct VigemClient {
    std::atomic<bool> connected{false};
};

namespace {

/// Everything a plugged-in target owns, built in this order and torn down in
/// reverse: the feedback thread ends before the device is destroyed, since a
/// thread asleep in poll() is not woken by the device's destruction.
class PluggedPad {
public:
    // Members are built in declaration order, so the device and slot exist before the service, and
    // the thread starts last. If creating the device throws, nothing else is built.
    PluggedPad(VigemClient* client, VigemTarget* target)
        : client_(client),
          target_(target),
          device_(PadDevice::create()),
          service_(device_.fd(), kernelFfRequests(), [this](Motors motors) { deliver(motors); }),
          thread_([this] { service_.run(); }) {}

    // Stopping and joining come first. The members then go in reverse order, so the service ends,
    // the slot is freed and the device is destroyed last.
    ~PluggedPad() {
        service_.stop();
        thread_.join();
    }

    PluggedPad(const PluggedPad&) = delete;
    PluggedPad& operator=(const PluggedPad&) = delete;

    VigemClient* client() const noexcept { return client_; }
    int fd() const noexcept { return device_.fd(); }
    // This lets vigem_target_remove refuse a call from the callback, which would otherwise join
    // its own thread.
    bool onFeedbackThread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

    void setCallback(VigemX360NotificationCallback callback, void* userData) {
        {
            // Taking the lock waits for a delivery in progress, so once unregistering returns no
            // old callback is still running. The mutex is recursive because a callback may itself
            // register or unregister while deliver holds the lock.
            std::lock_guard lock{callbackMutex_};
            callback_ = callback;
            userData_ = userData;
        }
        if (callback != nullptr) service_.announce();
    }

private:
    /// Runs on the feedback thread; the lock lets unregistration wait for a callback in progress.
    void deliver(Motors motors) {
        std::lock_guard lock{callbackMutex_};
        if (callback_ != nullptr) callback_(client_, target_, motors.large, motors.small, slot_.ledNumber(), userData_);
    }

    VigemClient* const client_;
    VigemTarget* const target_;
    PadDevice device_;
    PlayerSlot slot_ = PlayerSlot::take();
    std::recursive_mutex callbackMutex_;
    VigemX360NotificationCallback callback_ = nullptr;
    void* userData_ = nullptr;
    FeedbackService service_;
    std::thread thread_;
};

}  // namespace

struct VigemTarget {
    std::unique_ptr<PluggedPad> pad;
};

namespace {

// WRONG_STATE covers both a target that is not added and one added through another client.
PluggedPad& pluggedInto(VigemClient* client, VigemTarget* target) {
    if (client == nullptr || target == nullptr) throw BusFailure{VIGEM_RESULT_INVALID_ARGUMENT};
    if (!target->pad || target->pad->client() != client) throw BusFailure{VIGEM_RESULT_WRONG_STATE};
    return *target->pad;
}

}  // namespace

extern "C" {

VigemClient* vigem_alloc() { return new (std::nothrow) VigemClient; }

VigemResult vigem_connect(VigemClient* client) {
    if (client == nullptr) return VIGEM_RESULT_INVALID_ARGUMENT;
    // A failed probe also clears a flag set by an earlier connect.
    const VigemResult result = probeUinput();
    client->connected.store(result == VIGEM_RESULT_SUCCESS);
    return result;
}

void vigem_disconnect(VigemClient* client) {
    if (client != nullptr) client->connected.store(false);
}

void vigem_free(VigemClient* client) { delete client; }

VigemTarget* vigem_target_x360_alloc() { return new (std::nothrow) VigemTarget; }

VigemResult vigem_target_add(VigemClient* client, VigemTarget* target) {
    return guarded([&] {
        if (client == nullptr || target == nullptr) throw BusFailure{VIGEM_RESULT_INVALID_ARGUMENT};
        if (!client->connected.load()) throw BusFailure{VIGEM_RESULT_BUS_NOT_FOUND};
        if (target->pad) throw BusFailure{VIGEM_RESULT_WRONG_STATE};
        // If construction throws, pad stays empty and the target can be added again.
        target->pad = std::make_unique<PluggedPad>(client, target);
    });
}

VigemResult vigem_target_remove(VigemClient* client, VigemTarget* target) {
    return guarded([&] {
        if (pluggedInto(client, target).onFeedbackThread()) throw BusFailure{VIGEM_RESULT_WOULD_DEADLOCK};
        // This runs the PluggedPad destructor: the feedback thread is stopped and joined before
        // the device goes away.
        target->pad.reset();
    });
}

void vigem_target_free(VigemTarget* target) { delete target; }

VigemResult vigem_target_x360_update(VigemClient* client, VigemTarget* target, XUSB_REPORT report) {
    return guarded([&] {
        // writeReport returns an errno value, with 0 for success.
        if (const int error = x360::writeReport(pluggedInto(client, target).fd(), report); error != 0) {
            throw BusFailure{resultFromErrno(error)};
        }
    });
}

VigemResult vigem_target_x360_register_notification(VigemClient* client, VigemTarget* target,
                                                    VigemX360NotificationCallback callback, void* userData) {
    return guarded([&] {
        // Clearing goes through unregister instead, so a null callback here is an argument error.
        if (callback == nullptr) throw BusFailure{VIGEM_RESULT_INVALID_ARGUMENT};
        pluggedInto(client, target).setCallback(callback, userData);
    });
}

void vigem_target_x360_unregister_notification(VigemTarget* target) {
    // This checks no client and never fails, so it does nothing on an unplugged target.
    if (target != nullptr && target->pad) target->pad->setCallback(nullptr, nullptr);
}

}  // extern "C"
