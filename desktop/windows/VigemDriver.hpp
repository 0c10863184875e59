#pragma once
/// The back end's connection to the virtual-pad bus: the client, and the pads
/// plugged in through it with their notifications.
///
///   VigemDriver driver;                       // raises "vigem_connect error: <code>"
///   if (driver.isAvailable()) {
///       ControllerData pad = driver.plugIn([](auto large, auto small, auto led) { ... });
///       driver.update(pad, report);
///       driver.unplug(pad);
///   }
///   driver.close();
///
/// A missing bus is no error: `isAvailable` is false and every `plugIn` fails.
/// Thread-safety: `update` and the notification handlers may run on any
/// thread at once; construction, `plugIn`, `unplug` and `close` one at a time,
/// and never `update` on a pad whose `unplug` has begun.

#include "desktop/windows/ControllerData.hpp"
#include "platform/vigem/Vigem.hpp"

#include <memory>

class VigemDriver {
public:
    /// Allocates a client and connects it to the bus. Raises an illegal-state
    /// error "vigem_alloc" or "vigem_connect error: " with the unsigned code.
    VigemDriver();

    bool isAvailable() const noexcept { return isAvailable_; }

    /// Plugs in one pad whose notifications go to `onNotification` on the bus's
    /// thread. Raises "vigem_target_add error: " or
    /// "vigem_target_x360_register_notification error: " with the code; the
    /// half-made pad is unplugged and freed first.
    ControllerData plugIn(NotificationRoute::Handler onNotification);

    /// Submits one report; the bus's result is not looked at.
    void update(const ControllerData& pad, const XUSB_REPORT& report) const noexcept;

    /// Unregisters, releases the route, removes and frees the pad, in that order.
    void unplug(const ControllerData& pad) noexcept;

    /// Disconnects and frees the client; the driver is not used afterwards.
    void close() noexcept;

private:
    struct ClientDeleter {
        void operator()(VigemClient* client) const noexcept { vigem_free(client); }
    };

    static void notificationCallback(VigemClient* client, VigemTarget* target, std::uint8_t largeMotor,
                                     std::uint8_t smallMotor, std::uint8_t ledNumber, void* userData);

    std::unique_ptr<VigemClient, ClientDeleter> client_;
    bool isAvailable_ = false;
};
