#pragma once
/// Where one virtual controller's rumble and LED notifications go: the held
/// reference that the bus carries as the notification's user data.
///
///   auto route = std::make_shared<NotificationRoute>([](auto large, auto small, auto led) { ... });
///   vigem_target_x360_register_notification(client, target, callback, route.get());
///   // on the bus's thread: static_cast<NotificationRoute*>(userData)->deliver(large, small, led);
///   vigem_target_x360_unregister_notification(target);
///   route->release();   // from now on deliveries do nothing
///
/// The bus may still be delivering when unregistration returns, so the route
/// must stay alive until the target is removed; `release` only switches it off
/// and lets a delivery in progress finish. Thread-safety: `deliver` and
/// `release` are safe from any thread.

#include <atomic>
#include <cstdint>
#include <functional>

class NotificationRoute {
public:
    using Handler = std::function<void(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber)>;

    explicit NotificationRoute(Handler handler) : handler_(std::move(handler)) {}

    /// Hands the notification to the handler unless released. An error of the
    /// handler stops here: it cannot cross back into the bus.
    void deliver(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber) noexcept;
    void release() noexcept { released_.store(true); }

private:
    const Handler handler_;
    std::atomic<bool> released_{false};
};
