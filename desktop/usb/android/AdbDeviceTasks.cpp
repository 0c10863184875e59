/*
 * Keeps one job per serial in step with adb's device list. follow drops serials that are no longer
 * listed. It launches a job for each new "device" serial. It also removes serials listed
 * "offline", and ended ones listed in any state other than "device". remove cancels a job as it
 * drops its entry.
 */
#include "desktop/usb/android/AdbDeviceTasks.hpp"

#include <algorithm>

void AdbDeviceTasks::follow(const std::vector<DeviceReport>& list) {
    // Unlisted serials are collected first, because removing during the loop would invalidate the
    // map iteration.
    std::vector<std::string> unlisted;
    for (const auto& [serial, task] : devices_) {
        const bool listed = std::ranges::any_of(list, [&](const auto& device) { return device.serial == serial; });
        if (!listed) unlisted.push_back(serial);
    }
    for (const auto& serial : unlisted) remove(serial);
    for (const auto& [serial, state] : list) {
        const bool ready = state == "device";
        if (ready && !devices_.contains(serial)) devices_.emplace(serial, launch_(serial));
        // An ended task's entry goes too, or the phone would not be served again before it is unplugged.
        if (!ready && (state == "offline" || hasEnded(serial))) remove(serial);
    }
}

bool AdbDeviceTasks::hasEnded(const std::string& serial) const {
    const auto entry = devices_.find(serial);
    return entry != devices_.end() && entry->second.isCompleted();
}

void AdbDeviceTasks::remove(const std::string& serial) {
    auto entry = devices_.extract(serial);
    if (entry) entry.mapped().cancel();
}
