#pragma once
/// One virtual controller of the back end: its bus target and the notification
/// route that the bus carries as user data.
///
///   ControllerData data = driver.plugIn(handler);
///   data.toString();   // "ControllerData(target=VigemTarget@0x..., notificationData=NotificationRoute@0x...)"
///
/// Copies share the handles; equality and hash take both handles by identity.
/// Thread-safety: an immutable value once built.

#include "desktop/windows/NotificationRoute.hpp"
#include "platform/vigem/Vigem.hpp"

#include <cstdint>
#include <memory>
#include <string>

struct ControllerData {
    VigemTarget* target = nullptr;
    std::shared_ptr<NotificationRoute> notificationData;

    bool operator==(const ControllerData&) const = default;
    std::int32_t hashCode() const;
    std::string toString() const;

    /// A handle as a record field: hashed by address, printed as "<kind>@<address>".
    struct Handle {
        const char* kind;
        const void* address;
        std::int32_t hashCode() const;
        std::string toString() const;
    };

    template <class Visit>
    void visitFields(Visit&& visit) const {
        visit("target", Handle{"VigemTarget", target});
        visit("notificationData", Handle{"NotificationRoute", notificationData.get()});
    }
};
