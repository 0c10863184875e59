#include "platform/shell/DefaultBrowser.hpp"

#include <glib.h>

#include "platform/posix/ChildEnvironment.hpp"
#include "platform/posix/DescriptorLimit.hpp"

namespace kestrova::platform::shell {

bool openInDefaultBrowser(const std::string& address) {
    std::string program = "xdg-open";
    std::string argument = address;
    char* arguments[] = {program.data(), argument.data(), nullptr};
    // GLib closes every descriptor above the standard three in the child and
    // reaps it from the main loop.
    const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDIN_FROM_DEV_NULL |
                                                G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
    // Runs in the child between fork and exec.
    const GSpawnChildSetupFunc startingLimit = +[](gpointer) { restoreStartingDescriptorLimit(); };
    ChildEnvironment environment;
    GError* error = nullptr;
    const bool started = g_spawn_async(nullptr, arguments, environment.variables(), flags, startingLimit, nullptr,
                                       nullptr, &error) != FALSE;
    g_clear_error(&error);
    return started;
}

}  // namespace kestrova::platform::shell
