/*
 * Counts mutex locks by defining pthread_mutex_lock and pthread_mutex_trylock itself. Each call
 * adds one to a global counter, then forwards to the next definition found with dlsym(RTLD_NEXT).
 * That definition is looked up on first use and cached per entry point.
 */
#include "desktop/network/benchmark/MutexCounter.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

#include "desktop/network/benchmark/AllocationCounter.hpp"

namespace {

using Lock = int (*)(pthread_mutex_t*);

std::atomic<std::uint64_t> locks{0};

Lock next(const char* name) { return reinterpret_cast<Lock>(::dlsym(RTLD_NEXT, name)); }

// Racing first calls may each look the function up, but they store the same pointer. Excluded
// threads still lock, only uncounted.
int counted(pthread_mutex_t* mutex, const char* name, std::atomic<Lock>& real) {
    auto call = real.load(std::memory_order_relaxed);
    if (!call) {
        call = next(name);
        real.store(call, std::memory_order_relaxed);
    }
    if (!AllocationCounter::isThisThreadExcluded()) locks.fetch_add(1, std::memory_order_relaxed);
    return call(mutex);
}

std::atomic<Lock> realLock{nullptr};
std::atomic<Lock> realTryLock{nullptr};

}  // namespace

bool MutexCounter::available() noexcept { return true; }

std::uint64_t MutexCounter::count() noexcept { return locks.load(std::memory_order_relaxed); }

// Replaces the C library's entry points for the whole benchmark process.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) { return counted(mutex, "pthread_mutex_lock", realLock); }
extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex) {
    return counted(mutex, "pthread_mutex_trylock", realTryLock);
}
