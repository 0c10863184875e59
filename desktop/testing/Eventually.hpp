#pragma once
/// Waits for something another thread brings about, for tests.
///
///   EXPECT_TRUE(eventually([&] { return manager.connections().value()->empty(); }));
///
/// Thread-safety: safe from any thread; `condition` runs on the caller's.

#include <chrono>
#include <functional>
#include <thread>

/// Polls `condition` until it holds (true) or `limit` passes (false).
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
