#include "desktop/app/Program.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "desktop/context/DesktopDispatchers.hpp"
#include "desktop/app/KestrovaApp.hpp"
#include "desktop/app/SingleInstance.hpp"
#include "platform/posix/DescriptorLimit.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace {

runtime::Task<void> mainTask(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers) {
    KestrovaApp app(dispatchers);
    co_await app.setupUi();
}

}  // namespace

int runProgram() {
    // Every phone holds sockets: allow as many descriptors as the system lets us.
    kestrova::platform::raiseDescriptorLimit();
    DesktopDispatchers pools;
    std::optional<SingleInstanceLock> lock = checkSingleInstance();
    if (!lock) return EXIT_SUCCESS;
    try {
        runtime::runBlocking(mainTask(pools.dispatchers()));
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
