#pragma once
/// Only one instance of the program runs per user: a second start brings the
/// first one's window back to the front and ends.
///
///   auto lock = checkSingleInstance(singleInstanceName);
///   if (!lock) return 0;  // the running instance's window was raised
///   ...
///   lock->close();
///
/// Thread-safety: main thread only.

#include <optional>
#include <string_view>

#include "platform/instance/SingleInstanceLock.hpp"

using SingleInstanceLock = kestrova::platform::instance::SingleInstanceLock;

/// The name of the program's per-user lock.
inline constexpr std::string_view singleInstanceName = "94c4cf86-d6e4-4a10-b472-2d8dd7259dd5";

/// The lock `name` when this is the only instance. Otherwise restores and
/// raises the window titled "Kestrova", if there is one, and gives nothing.
std::optional<SingleInstanceLock> checkSingleInstance(std::string_view name);
