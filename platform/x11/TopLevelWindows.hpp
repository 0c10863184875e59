#pragma once
/// Finds a top-level window on the X display by its exact title and brings it
/// back to the screen and to the front, as a user would from a task bar.
///
///   if (!restoreWindowTitled("Kestrova")) { /* no display, or no such window */ }
///   std::optional<unsigned long> window = findWindowTitled("Kestrova");
///
/// With a window manager the candidates are its client list (_NET_CLIENT_LIST);
/// without one, the root window's children. A title is the window's
/// _NET_WM_NAME, else its WM_NAME. Restoring maps and raises the window and
/// asks the window manager to activate it (_NET_ACTIVE_WINDOW), which also
/// de-iconifies it. X errors (a window that vanishes meanwhile) are ignored.
/// Thread-safety: opens a display connection of its own for each call; call it
/// while no other thread of the process uses Xlib (it swaps the error handler).

#include <optional>
#include <string_view>

namespace kestrova::platform::x11 {

/// Restores and raises the first top-level window titled `title` on the
/// display named by $DISPLAY. False when no display opens or none is found.
bool restoreWindowTitled(std::string_view title);

/// The X id of the first top-level window titled `title` on $DISPLAY, if any.
std::optional<unsigned long> findWindowTitled(std::string_view title);

}  // namespace kestrova::platform::x11
