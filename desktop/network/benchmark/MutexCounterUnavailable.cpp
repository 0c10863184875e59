// The sanitizer build's stand-in: the sanitizer intercepts the mutex calls itself.
#include "desktop/network/benchmark/MutexCounter.hpp"

bool MutexCounter::available() noexcept { return false; }

std::uint64_t MutexCounter::count() noexcept { return 0; }
