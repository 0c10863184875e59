/*
 * Replaces the global operator new/delete family and C's aligned_alloc. Each successful allocation
 * on a thread not marked excluded bumps one process-wide atomic counter. The thread_local flag is
 * the only per-thread state, and count reads the counter with relaxed ordering, giving a running
 * total.
 */
#include "desktop/network/benchmark/AllocationCounter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::uint64_t> allocations{0};
thread_local bool excluded = false;

void* counted(void* memory) {
    // A null result from malloc or memalign becomes bad_alloc, as a throwing operator new must
    // report failure.
    if (!memory) throw std::bad_alloc();
    if (!excluded) allocations.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

}  // namespace

void AllocationCounter::excludeThisThread() noexcept { excluded = true; }

bool AllocationCounter::isThisThreadExcluded() noexcept { return excluded; }

std::uint64_t AllocationCounter::count() noexcept { return allocations.load(std::memory_order_relaxed); }

// C's aligned_alloc, replaced for the whole process; memalign's blocks are freed by free too.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    // memalign is called here because calling aligned_alloc would land back in this replacement.
    void* memory = ::memalign(alignment, size);
    if (memory && !excluded) allocations.fetch_add(1, std::memory_order_relaxed);
    return memory;
}

// A size of 0 is raised to 1 so each call still gets its own non-null block.
void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return counted(::memalign(static_cast<std::size_t>(alignment), size ? size : 1));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return counted(::memalign(static_cast<std::size_t>(alignment), size ? size : 1));
}
// Every form frees with std::free, since each block came from malloc or memalign.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
