#include "desktop/app/Program.hpp"

#include <cstdlib>
#include <exception>

#include "desktop/app/KestrovaApp.hpp"
#include "desktop/app/SingleInstance.hpp"
#include "desktop/context/DesktopDispatchers.hpp"
#include "platform/posix/DescriptorLimit.hpp"
#include "platform/ui/ToolkitEnvironment.hpp"
#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace {

runtime::Task<void> mainTask(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers,
                             ShutDownStepEnded shutDownStepEnded) {
    KestrovaApp app(dispatchers, std::move(shutDownStepEnded));
    co_await app.setupUi();
}

}  // namespace

int runProgram(std::string_view instanceName, const ShutDownStepEnded& shutDownStepEnded) {
    // Before the pools start: nothing may change the environment beside threads that read it.
    kestrova::ui::prepareToolkitEnvironment();
    // Every phone holds sockets: allow as many descriptors as the system lets us.
    kestrova::platform::raiseDescriptorLimit();
    DesktopDispatchers pools;
    std::optional<SingleInstanceLock> lock = checkSingleInstance(instanceName);
    if (!lock) return EXIT_SUCCESS;
    try {
        runtime::runBlocking(mainTask(pools.dispatchers(), shutDownStepEnded));
    } catch (...) {
        lock->close();
        runtime::printErrorLine("kestrova: " + runtime::describe(std::current_exception()));
        // The services built so far still run; they end with the process.
        std::_Exit(EXIT_FAILURE);
    }
    lock->close();
    return EXIT_SUCCESS;
}
