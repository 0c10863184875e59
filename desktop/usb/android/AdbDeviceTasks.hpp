#pragma once
/// The Android route's one task per serial, kept in line with adb's device list.
///
///   AdbDeviceTasks devices([&](const std::string& serial) { return scope->launch(serve(serial)); });
///   devices.follow(parseDeviceList(payload));  // the whole list, at every message
///
/// A serial listed "device" gets one task. Listed "offline", or no longer
/// listed (unplugged), it loses its entry and its task is cancelled; other
/// states leave a running task alone. A task that has ended by itself keeps
/// its entry while its serial stays listed "device", so it is not started
/// again at every message; listed in any other state, or no longer listed,
/// the serial loses that entry and its next "device" starts a new task.
/// Thread-safety: one caller at a time (the route's watcher); `launch` must not wait.

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/usb/android/AdbOutput.hpp"
#include "runtime/TaskScope.hpp"

class AdbDeviceTasks {
public:
    using Launch = std::function<runtime::Job(const std::string& serial)>;

    explicit AdbDeviceTasks(Launch launch) : launch_(std::move(launch)) {}

    void follow(const std::vector<DeviceReport>& list);

private:
    bool hasEnded(const std::string& serial) const;
    void remove(const std::string& serial);

    Launch launch_;
    std::unordered_map<std::string, runtime::Job> devices_;
};
