#pragma once
/// The virtual-controller bus: a small C-style API that plugs in virtual Xbox 360
/// pads, feeds them input reports and reports the rumble that games send back.
///
///   VigemClient* client = vigem_alloc();
///   if (vigem_connect(client) == VIGEM_RESULT_BUS_NOT_FOUND) { /* offer the set-up steps */ }
///   VigemTarget* pad = vigem_target_x360_alloc();
///   vigem_target_add(client, pad);
///   vigem_target_x360_register_notification(client, pad, onRumble, context);
///   vigem_target_x360_update(client, pad, XUSB_REPORT{.buttons = 0x1000});
///   vigem_target_x360_unregister_notification(pad);
///   vigem_target_remove(client, pad);
///   vigem_target_free(pad);
///   vigem_disconnect(client);
///   vigem_free(client);
///
/// Two libraries implement it: `kestrova_vigem_uinput` on Linux's /dev/uinput
/// (the program) and `kestrova_vigem_memory`, an in-memory bus for tests
/// (see MemoryBus.hpp). Link exactly one of them.
///
/// Thread-safety: calls on different targets may run at once; on one target,
/// updates may run at once with each other, while add, register, unregister,
/// remove and free must not overlap each other or an update. The notification
/// callback runs on a thread of the bus, one per added target:
/// - no callback starts after `vigem_target_x360_unregister_notification`
///   returns, but one already running may still be running then (the uinput
///   bus waits for it, the in-memory bus does not);
/// - none runs or starts once `vigem_target_remove` has returned, so the
///   callback's user data may be freed from then on;
/// - `vigem_target_remove` called from inside the callback fails with
///   `VIGEM_RESULT_WOULD_DEADLOCK`.

#include <cstddef>
#include <cstdint>

extern "C" {

/// A connection to the bus.
typedef struct VigemClient VigemClient;
/// One virtual Xbox 360 pad.
typedef struct VigemTarget VigemTarget;

typedef std::uint32_t VigemResult;

inline constexpr VigemResult VIGEM_RESULT_SUCCESS = 0x20000000;
/// The bus is not there or not accessible (on Linux: no uinput, or no access to it).
inline constexpr VigemResult VIGEM_RESULT_BUS_NOT_FOUND = 0xE0000001;
/// A null handle or callback.
inline constexpr VigemResult VIGEM_RESULT_INVALID_ARGUMENT = 0xE0000101;
/// The handle is not in a state that allows the call (a target added twice, updated before add, ...).
inline constexpr VigemResult VIGEM_RESULT_WRONG_STATE = 0xE0000102;
/// The bus is older than this layer needs.
inline constexpr VigemResult VIGEM_RESULT_BUS_TOO_OLD = 0xE0000103;
/// Out of file descriptors, memory or threads.
inline constexpr VigemResult VIGEM_RESULT_OUT_OF_RESOURCES = 0xE0000104;
/// Any other failure of the device.
inline constexpr VigemResult VIGEM_RESULT_DEVICE_ERROR = 0xE0000105;
/// `vigem_target_remove` called on the target's own notification thread.
inline constexpr VigemResult VIGEM_RESULT_WOULD_DEADLOCK = 0xE0000106;

/// The pad's input report, 12 bytes in this layout.
struct XUSB_REPORT {
    /// Bit per button: up 0x0001, down 0x0002, left 0x0004, right 0x0008, start 0x0010,
    /// back 0x0020, left stick 0x0040, right stick 0x0080, left shoulder 0x0100,
    /// right shoulder 0x0200, guide 0x0400, A 0x1000, B 0x2000, X 0x4000, Y 0x8000.
    std::uint16_t buttons = 0;
    std::uint8_t leftTrigger = 0;
    std::uint8_t rightTrigger = 0;
    /// Sticks: positive is right and up.
    std::int16_t leftThumbX = 0;
    std::int16_t leftThumbY = 0;
    std::int16_t rightThumbX = 0;
    std::int16_t rightThumbY = 0;
};
static_assert(sizeof(XUSB_REPORT) == 12);
static_assert(offsetof(XUSB_REPORT, leftTrigger) == 2 && offsetof(XUSB_REPORT, rightTrigger) == 3);
static_assert(offsetof(XUSB_REPORT, leftThumbX) == 4 && offsetof(XUSB_REPORT, rightThumbY) == 10);

/// Rumble and player-light notification: motor strengths 0..255 and the LED
/// number, which is the pad's player slot (0 to 3) assigned by the bus when the
/// target is added.
typedef void (*VigemX360NotificationCallback)(VigemClient* client, VigemTarget* target,
                                              std::uint8_t largeMotor, std::uint8_t smallMotor,
                                              std::uint8_t ledNumber, void* userData);

/// A new client, or null when out of memory.
VigemClient* vigem_alloc();
/// Connects the client to the bus; `VIGEM_RESULT_BUS_NOT_FOUND` when there is none.
VigemResult vigem_connect(VigemClient* client);
/// Ends the connection; targets still added stay until removed.
void vigem_disconnect(VigemClient* client);
/// Frees the client; disconnects it first if needed.
void vigem_free(VigemClient* client);

/// A new, unplugged Xbox 360 target, or null when out of memory.
VigemTarget* vigem_target_x360_alloc();
/// Plugs the target in. `VIGEM_RESULT_BUS_NOT_FOUND` when the client is not connected.
VigemResult vigem_target_add(VigemClient* client, VigemTarget* target);
/// Unplugs the target; waits until its notification thread has ended.
VigemResult vigem_target_remove(VigemClient* client, VigemTarget* target);
/// Frees the target; removes it first if it is still plugged in (never from its own callback).
void vigem_target_free(VigemTarget* target);

/// Submits one input report to an added target.
VigemResult vigem_target_x360_update(VigemClient* client, VigemTarget* target, XUSB_REPORT report);
/// Sets the callback of an added target. Right after registration the callback
/// receives the current motor strengths (0, 0 when no rumble plays) and the
/// LED number once; afterwards, every change of the motor strengths.
VigemResult vigem_target_x360_register_notification(VigemClient* client, VigemTarget* target,
                                                    VigemX360NotificationCallback callback,
                                                    void* userData);
/// Clears the callback; see the thread-safety notes above.
void vigem_target_x360_unregister_notification(VigemTarget* target);

}  // extern "C"
