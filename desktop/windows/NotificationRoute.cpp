#include "desktop/windows/NotificationRoute.hpp"

void NotificationRoute::deliver(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber) noexcept {
    if (released_.load()) return;
    try {
        handler_(largeMotor, smallMotor, ledNumber);
    } catch (...) {
        // The bus's thread has no one to report to; a lost feedback frame is
        // made good by the next notification.
    }
}
