#pragma once
/// Counting and checking the in-memory bus, for the tests of this module.
///
///   ASSERT_TRUE(eventually([] { return bus_test::count(Operation::targetFree) == 1; }));
///
/// Thread-safety: safe from any thread.

#include "desktop/testing/Eventually.hpp"
#include "platform/vigem/MemoryBus.hpp"

#include <cstddef>

#include <gtest/gtest.h>

namespace bus_test {

/// How many calls of `operation` the bus has recorded.
inline std::size_t count(kestrova::platform::vigem::memory_bus::Operation operation) {
    return kestrova::platform::vigem::memory_bus::calls(operation).size();
}

/// Clears the bus's record and checks that every client and target was freed.
inline void resetAndExpectNothingLeft() {
    kestrova::platform::vigem::memory_bus::reset();
    EXPECT_EQ(kestrova::platform::vigem::memory_bus::liveClients(), 0u);
    EXPECT_EQ(kestrova::platform::vigem::memory_bus::liveTargets(), 0u);
}

}  // namespace bus_test
