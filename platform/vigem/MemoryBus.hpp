#pragma once
/// The in-memory bus that test executables link in place of the uinput one: it
/// records every call with its arguments, fails the calls it is told to fail,
/// and delivers the notifications a test fires from a thread of its own.
///
///   memory_bus::reset();
///   memory_bus::failWith(memory_bus::Operation::connect, 0xE0000008);
///   ... code under test ...
///   auto adds = memory_bus::calls(memory_bus::Operation::targetAdd);
///   memory_bus::notify(adds.at(0).target, 0xFF, 0x40, 1);
///   memory_bus::drain();
///
/// It keeps the rules of the uinput bus: a target is added before it is updated
/// or registered, adding fails with VIGEM_RESULT_BUS_NOT_FOUND while the client
/// is not connected, and no callback runs once vigem_target_remove has returned.
/// It does not wait in vigem_target_x360_unregister_notification for a callback
/// in progress, so code that survives it survives any bus.
/// Thread-safety: every function is safe from any thread.

#include "platform/vigem/Vigem.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova::platform::vigem::memory_bus {

enum class Operation {
    alloc,
    connect,
    disconnect,
    free,
    targetAlloc,
    targetAdd,
    targetRemove,
    targetFree,
    update,
    registerNotification,
    unregisterNotification,
};

/// One call as it was made. Fields that the operation does not take stay empty.
struct Call {
    Operation operation{};
    VigemClient* client = nullptr;
    VigemTarget* target = nullptr;
    XUSB_REPORT report{};
    VigemX360NotificationCallback callback = nullptr;
    void* userData = nullptr;
    /// What the call returned; for the two allocations, success or the code that made them return null.
    VigemResult result = VIGEM_RESULT_SUCCESS;
};

/// Forgets the calls, the failures and the hook, and stops a flood; handles stay valid.
void reset();

/// Makes every later call of `operation` return `result` without doing
/// anything; the allocations return null for any result but success.
/// Operations that return nothing cannot fail.
void failWith(Operation operation, VigemResult result);

std::vector<Call> calls();
std::vector<Call> calls(Operation operation);

/// Runs `hook` on the caller's thread right after each call is recorded.
void onCall(std::function<void(const Call&)> hook);

/// Queues one notification; the bus thread hands it to the callback that the
/// target has when its turn comes (none: dropped).
void notify(VigemTarget* target, std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber);
/// Waits until every queued notification has been handled.
void drain();

/// Fires the notification at every registered target, round after round, until stopFlood().
void startFlood(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber);
void stopFlood();

/// Handles allocated and not freed yet.
std::size_t liveClients();
std::size_t liveTargets();

}  // namespace kestrova::platform::vigem::memory_bus
