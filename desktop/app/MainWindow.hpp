#pragma once
/// The main window's handlers and the device-count line.
///
///   uiWindowOnClosing(window, onMainWindowClosing, nullptr);
///   uiButtonOnClicked(install, onInstallClicked, nullptr);
///   runOnUiThread(DeviceCountItem{&labelWatch, 2}, setDeviceCountText);  // "Connected devices: 2"
///
/// Thread-safety: the handlers and `setDeviceCountText` run on the UI thread.

#include <cstdint>

#include "desktop/ui/ControlWatch.hpp"
#include "platform/ui/Ui.hpp"

inline constexpr const char* mainWindowTitle = "Kestrova";

/// What a device-count item carries: the label (while it exists) and the count.
struct DeviceCountItem {
    ControlWatch<uiLabel>* label;
    std::int32_t count;
};

/// Sets "Connected devices: <count>" on the label, unless it has been destroyed.
void setDeviceCountText(DeviceCountItem item);

/// Opens the product page in the default browser; a failure changes nothing.
void onInstallClicked(uiButton* button, void* data);

/// Ends the UI loop and lets the window close.
int onMainWindowClosing(uiWindow* window, void* data);
