#pragma once
/// Counts heap allocations made by the threads under test, to check that a
/// path allocates nothing.
///
///   AllocationCounter::excludeThisThread();       // on the load generators
///   auto before = AllocationCounter::count();
///   run();
///   auto made = AllocationCounter::count() - before;
///
/// Counts every `operator new` and every `aligned_alloc` (where Asio's
/// recycling allocator goes when its per-thread cache misses) on threads that
/// are not excluded. Linking it replaces the process's global allocation
/// functions. Thread-safety: safe from any thread.

#include <cstdint>

namespace AllocationCounter {

/// Allocations (and locks, see MutexCounter) on this thread are not counted from now on.
void excludeThisThread() noexcept;
bool isThisThreadExcluded() noexcept;
std::uint64_t count() noexcept;

}  // namespace AllocationCounter
