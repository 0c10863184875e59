/*
 * Takes the per-user lock `name`; when another instance already holds it, raises that instance's
 * window and returns nothing.
 */
#include "desktop/app/SingleInstance.hpp"

#include "desktop/app/MainWindow.hpp"
#include "platform/x11/TopLevelWindows.hpp"

std::optional<SingleInstanceLock> checkSingleInstance(std::string_view name) {
    auto lock = kestrova::platform::instance::acquireSingleInstanceLock(name);
    if (!lock) kestrova::platform::x11::restoreWindowTitled(mainWindowTitle);
    return lock;
}
