#pragma once
/// Writes one line to standard error in one call, so that lines written by
/// tasks that fail together never cut into each other.
///
///   runtime::printErrorLine("Android device " + serial + " stopped: " + runtime::describe(error));
///
/// Thread-safety: safe from any thread.

#include <string_view>

namespace runtime {

/// Writes `text` and a line end at once.
void printErrorLine(std::string_view text);

}  // namespace runtime
