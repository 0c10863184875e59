#pragma once
/// Where the running executable lies, so that files shipped beside it (the
/// adb tool, the licence notices) can be found.
///
///   auto adb = getExecutablePath().parent_path() / "adb" / "adb";
///
/// Thread-safety: keeps no state; safe from any thread.

#include <filesystem>

/// The full path of the running executable. Raises
/// `runtime::IllegalStateException` "Failed to read executable path" when the
/// system cannot tell it.
std::filesystem::path getExecutablePath();
