#pragma once
/// Opens a web page in the desktop's default browser.
///
///   openInDefaultBrowser("https://kestrova.example/download");
///
/// Starts `xdg-open` (found on PATH) as a child that inherits no descriptor
/// (its standard streams are /dev/null and every other descriptor is closed)
/// and gets the descriptor limit the program started with and the user's
/// environment (see platform/posix/ChildEnvironment.hpp).
/// Nothing waits for it. Thread-safety: safe from any thread.

#include <string>

namespace kestrova::platform::shell {

/// True when the child started; false (and nothing else happens) when it
/// could not.
bool openInDefaultBrowser(const std::string& address);

}  // namespace kestrova::platform::shell
