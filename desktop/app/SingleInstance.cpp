#include "desktop/app/SingleInstance.hpp"

#include "desktop/app/MainWindow.hpp"
#include "platform/x11/TopLevelWindows.hpp"

std::optional<SingleInstanceLock> checkSingleInstance() {
    auto lock = kestrova::platform::instance::acquireSingleInstanceLock(singleInstanceName);
    if (!lock) kestrova::platform::x11::restoreWindowTitled(mainWindowTitle);
    return lock;
}
