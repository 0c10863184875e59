/*
 * Prepares the environment while the process has one thread: turns GL off for this process alone
 * and takes the launcher's startup id out of the environment. That id is kept in a lazily made
 * string until uiInit, once the display is open, hands it to the X11 or Wayland display.
 */
#include "platform/ui/ToolkitEnvironment.hpp"

#include <stdlib.h>

#include <string>

#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

#include "platform/posix/ChildEnvironment.hpp"

namespace kestrova::ui {
namespace {

constexpr const char* startupIdVariable = "DESKTOP_STARTUP_ID";

bool prepared = false;

// Made on first use: the preparation may run before this file's own initialisers.
std::string& startupId() {
    static std::string id;
    return id;
}

}  // namespace

void prepareToolkitEnvironment() {
    // Later calls return here, so the startup id is read from the environment only once.
    if (prepared) return;
    prepared = true;
    kestrova::platform::setForThisProcessOnly("GDK_GL", "disable");
    if (const char* id = ::getenv(startupIdVariable)) {
        startupId() = id;
        ::unsetenv(startupIdVariable);
    }
}

void handStartupIdToDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    const std::string& id = startupId();
    if (id.empty() || display == nullptr) return;
    if (GDK_IS_X11_DISPLAY(display)) gdk_x11_display_set_startup_notification_id(display, id.c_str());
    if (GDK_IS_WAYLAND_DISPLAY(display)) gdk_wayland_display_set_startup_notification_id(display, id.c_str());
}

}  // namespace kestrova::ui
