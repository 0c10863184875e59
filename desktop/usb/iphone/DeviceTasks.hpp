#pragma once
/// The iPhone route's one task per device UDID, kept as usbmuxd events come.
///
///   DeviceTasks devices([&](DeviceRoute route) { return scope->launch(serve(route)); });
///   devices.onEvent(added);     // starts a task, unless the UDID has one already
///   devices.onEvent(removed);   // takes the UDID's entry out, then cancels its task
///
/// A second add for a UDID that has a task changes nothing, whatever its
/// connection; a remove for a UDID without one changes nothing; codes other
/// than add (1) and remove (2) are ignored. An add that the route cannot
/// serve ("Unknown connection type", "Unsupported address family: ") is
/// reported on standard error and changes nothing else. A task that has ended
/// keeps its entry until the UDID's remove. Thread-safety: one caller at a
/// time (the route's subscription task); `launch` must not wait.

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include <usbmuxd.h>

#include "desktop/usb/iphone/DeviceRoute.hpp"
#include "runtime/TaskScope.hpp"

class DeviceTasks {
public:
    using Launch = std::function<runtime::Job(DeviceRoute route)>;

    explicit DeviceTasks(Launch launch) : launch_(std::move(launch)) {}

    void onEvent(const usbmuxd_event_t& event);

    bool contains(const std::string& udid) const { return devices_.contains(udid); }
    std::size_t size() const noexcept { return devices_.size(); }

private:
    void add(const std::string& udid, const usbmuxd_device_info_t& device);
    void remove(const std::string& udid);

    Launch launch_;
    std::map<std::string, runtime::Job> devices_;
};
