#pragma once
/// Waiting on the in-memory bus, for the tests of this module.
///
///   ASSERT_TRUE(bus_test::eventually([] { return bus_test::count(Operation::targetFree) == 1; }));
///
/// Thread-safety: safe from any thread.

#include "platform/vigem/MemoryBus.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace bus_test {

/// Waits until `done` holds; false once ten seconds passed first.
inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

/// How many calls of `operation` the bus has recorded.
inline std::size_t count(kestrova::platform::vigem::memory_bus::Operation operation) {
    return kestrova::platform::vigem::memory_bus::calls(operation).size();
}

}  // namespace bus_test
