#include "desktop/app/Program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "desktop/app/DesktopDispatchers.hpp"
#include "desktop/app/KestrovaApp.hpp"
#include "desktop/app/SingleInstance.hpp"
#include "runtime/DescriptorLimit.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace {

runtime::Task<void> mainTask(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers,
                             ShutDownStepEnded shutDownStepEnded) {
    KestrovaApp app(dispatchers, std::move(shutDownStepEnded));
    co_await app.setupUi();
}

}  // namespace

int runProgram(const ShutDownStepEnded& shutDownStepEnded) {
    // Every phone holds sockets: allow as many descriptors as the system lets us.
    runtime::raiseDescriptorLimit();
    DesktopDispatchers pools;
    std::optional<SingleInstanceLock> lock = checkSingleInstance();
    if (!lock) return EXIT_SUCCESS;
    try {
        runtime::runBlocking(mainTask(pools.dispatchers(), shutDownStepEnded));
    } catch (...) {
        lock->close();
        std::fprintf(stderr, "kestrova: %s\n", runtime::describe(std::current_exception()).c_str());
        std::fflush(stderr);
        // The services built so far still run; they end with the process.
        std::_Exit(EXIT_FAILURE);
    }
    lock->close();
    return EXIT_SUCCESS;
}
