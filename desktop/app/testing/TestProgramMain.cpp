// The program as the end-to-end tests run it: on the in-memory bus, with what
// reaches the bus and what the main window shows written to a log file.
//
//   KESTROVA_TEST_LOG=<file>       one line per bus call, per change of the window
//                                  and per shut-down step ("shut down <step>")
//   KESTROVA_TEST_BUS_MISSING=1    the bus is not installed
//   KESTROVA_TEST_BUS_RUMBLE=1     each pad rumbles once, on its first report
//   KESTROVA_TEST_INSTANCE=<name>  the single-instance guard's name, so that
//                                  tests running at once do not meet
#include "desktop/app/Program.hpp"
#include "desktop/app/SingleInstance.hpp"
#include "desktop/app/testing/TestLog.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

int main() {
    const char* logFile = std::getenv("KESTROVA_TEST_LOG");
    const char* instance = std::getenv("KESTROVA_TEST_INSTANCE");
    const std::string_view instanceName = instance != nullptr ? std::string_view(instance) : singleInstanceName;
    if (logFile == nullptr) return runProgram(instanceName);
    static TestLog log(logFile);
    const char* missing = std::getenv("KESTROVA_TEST_BUS_MISSING");
    const char* rumble = std::getenv("KESTROVA_TEST_BUS_RUMBLE");
    logBusCalls(log, {.busMissing = missing != nullptr && std::string_view(missing) == "1",
                      .rumbleOnFirstReport = rumble != nullptr && std::string_view(rumble) == "1"});
    logMainWindow(log);
    return runProgram(instanceName, [](std::string_view step) { log.write("shut down " + std::string(step)); });
}
