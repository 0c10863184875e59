/*
 * Keeps one job per UDID as usbmuxd events arrive. `onEvent` passes add and remove codes on and
 * ignores every other code. `add` launches through the supplied function only for a UDID without
 * an entry and only when `deviceRouteOf` can route the record. `remove` extracts the entry before
 * cancelling its job.
 */
#include "desktop/usb/iphone/DeviceTasks.hpp"

#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"

void DeviceTasks::onEvent(const usbmuxd_event_t& event) {
    const auto udid = udidOf(event.device);
    switch (event.event) {
    case UE_DEVICE_ADD:
        add(udid, event.device);
        break;
    case UE_DEVICE_REMOVE:
        remove(udid);
        break;
    default:
        break;
    }
}

void DeviceTasks::add(const std::string& udid, const usbmuxd_device_info_t& device) {
    // The check comes before `deviceRouteOf`, so a repeat add is ignored without its record being
    // read, even a record that would raise.
    if (devices_.contains(udid)) return;
    DeviceRoute route;
    try {
        route = deviceRouteOf(device);
    } catch (const runtime::IllegalStateException& error) {
        // Only this event's handling ends.
        runtime::printErrorLine("iPhone " + udid + " not served: " + error.what());
        return;
    }
    devices_.emplace(udid, launch_(std::move(route)));
}

void DeviceTasks::remove(const std::string& udid) {
    // The entry goes first, then the task is cancelled; a second remove finds nothing.
    auto entry = devices_.extract(udid);
    if (entry) entry.mapped().cancel();
}
