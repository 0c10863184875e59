#pragma once
/// Gives a window the program's icon, a 256 x 256 image built into the
/// executable.
///
///   uiWindow* window = uiNewWindow("Kestrova", 450, 450, 0);
///   setWindowIcon(window);
///
/// Thread-safety: UI thread only.

#include "platform/ui/Ui.hpp"

/// Raises `NullPointerException` without a window. An image that cannot be
/// decoded leaves the window without an icon.
void setWindowIcon(uiWindow* window);
