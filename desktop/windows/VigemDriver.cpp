/*
 * Wraps the bus's C calls. The constructor allocates and connects a client; plugIn allocates, adds
 * and registers a target and hands it out with its route; unplug and close undo these steps in
 * order. Failures become IllegalStateException carrying the call's name and code.
 */
#include "desktop/windows/VigemDriver.hpp"

#include "runtime/Errors.hpp"

#include <string>
#include <utility>

namespace {

using runtime::IllegalStateException;

[[noreturn]] void fail(const char* operation, VigemResult result) {
    // to_string prints the code in decimal, so 0xE0000008 reads 3758096392.
    throw IllegalStateException(std::string(operation) + " error: " + std::to_string(result));
}

/// Frees a target that has not been handed out yet.
struct TargetOwner {
    VigemTarget* target;
    ~TargetOwner() {
        // Until release is called, leaving plugIn by an exception frees the target here.
        if (target != nullptr) vigem_target_free(target);
    }
    VigemTarget* release() noexcept { return std::exchange(target, nullptr); }
};

}  // namespace

VigemDriver::VigemDriver() : client_(vigem_alloc()) {
    // If connecting throws below, client_ is already built and its deleter frees the client.
    if (!client_) throw IllegalStateException("vigem_alloc");
    const VigemResult result = vigem_connect(client_.get());
    // The client is kept, so close still disconnects and frees it.
    if (result == VIGEM_RESULT_BUS_NOT_FOUND) return;  // the window offers the set-up step
    if (result != VIGEM_RESULT_SUCCESS) fail("vigem_connect", result);
    isAvailable_ = true;
}

ControllerData VigemDriver::plugIn(NotificationRoute::Handler onNotification) {
    TargetOwner pad{vigem_target_x360_alloc()};
    if (const VigemResult result = vigem_target_add(client_.get(), pad.target); result != VIGEM_RESULT_SUCCESS) {
        fail("vigem_target_add", result);
    }
    auto route = std::make_shared<NotificationRoute>(std::move(onNotification));
    if (const VigemResult result = vigem_target_x360_register_notification(client_.get(), pad.target,
                                                                           &notificationCallback, route.get());
        result != VIGEM_RESULT_SUCCESS) {
        // Removes the target that was added; TargetOwner then frees it while the exception
        // unwinds.
        vigem_target_remove(client_.get(), pad.target);
        fail("vigem_target_x360_register_notification", result);
    }
    // Only now does TargetOwner give up the target; the shared route becomes the pad's to hold.
    return ControllerData{pad.release(), std::move(route)};
}

void VigemDriver::update(const ControllerData& pad, const XUSB_REPORT& report) const noexcept {
    vigem_target_x360_update(client_.get(), pad.target, report);
}

void VigemDriver::unplug(const ControllerData& pad) noexcept {
    vigem_target_x360_unregister_notification(pad.target);
    // A notification may still be on its way; the route stays alive (the pad's
    // data holds it) but passes nothing on from here.
    pad.notificationData->release();
    vigem_target_remove(client_.get(), pad.target);
    vigem_target_free(pad.target);
}

void VigemDriver::close() noexcept {
    // A second close does nothing, since client_ was reset.
    if (!client_) return;
    vigem_disconnect(client_.get());
    client_.reset();
}

void VigemDriver::notificationCallback(VigemClient*, VigemTarget*, std::uint8_t largeMotor, std::uint8_t smallMotor,
                                       std::uint8_t ledNumber, void* userData) {
    if (userData == nullptr) return;
    static_cast<NotificationRoute*>(userData)->deliver(largeMotor, smallMotor, ledNumber);
}
