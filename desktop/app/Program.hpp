#pragma once
/// The whole program: the switches it sets for itself before any thread runs,
/// its execution contexts, the single-instance guard, and the main task
/// (build the application, run its window) blocking on the calling thread.
///
///   int main() { return runProgram(singleInstanceName); }
///
/// A second instance only raises the first one's window and returns 0. An
/// error that ends the main task releases the guard, is printed to standard
/// error as "kestrova: <message>", and ends the process with status 1 without
/// waiting for the tasks of the components built so far.
/// Thread-safety: call once, on the process's main thread, before it starts
/// any other thread.

#include <string_view>

#include "desktop/app/ShutDownSteps.hpp"

/// The process's exit status. `instanceName` names the single-instance guard;
/// `shutDownStepEnded` hears the end of each shut-down step.
int runProgram(std::string_view instanceName,
               const ShutDownStepEnded& shutDownStepEnded = [](std::string_view) {});
