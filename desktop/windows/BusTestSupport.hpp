#pragma once
/// Counting the in-memory bus's calls, for the tests of this module.
///
///   ASSERT_TRUE(eventually([] { return bus_test::count(Operation::targetFree) == 1; }));
///
/// Thread-safety: safe from any thread.

#include "desktop/testing/Eventually.hpp"
#include "platform/vigem/MemoryBus.hpp"

#include <cstddef>

namespace bus_test {

/// How many calls of `operation` the bus has recorded.
inline std::size_t count(kestrova::platform::vigem::memory_bus::Operation operation) {
    return kestrova::platform::vigem::memory_bus::calls(operation).size();
}

}  // namespace bus_test
