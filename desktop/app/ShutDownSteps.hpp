#pragma once
/// Hears the end of each step of the program's shut-down, by name, in order:
/// "iPhone route", "Android route", "handshakes", "controllers",
/// "application", then "connections". The test build writes them to its log.
///
///   runProgram([](std::string_view step) { log.write("shut down " + std::string(step)); });
///
/// Thread-safety: called on the main thread.

#include <functional>
#include <string_view>

using ShutDownStepEnded = std::function<void(std::string_view step)>;
