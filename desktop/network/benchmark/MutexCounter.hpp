#pragma once
/// Counts the pthread mutex locks (`pthread_mutex_lock` and `_trylock`) taken
/// by the threads under test, through an interposer linked into the benchmark
/// only: the program's own code, Asio's and the standard library's all lock
/// through these two calls.
///
///   auto before = MutexCounter::count();
///   run();
///   auto locks = MutexCounter::count() - before;
///
/// Threads excluded from the allocation count are excluded here too. In a
/// sanitizer build the sanitizer owns those calls: nothing is counted and
/// `available()` is false. Thread-safety: safe from any thread.

#include <cstdint>

namespace MutexCounter {

bool available() noexcept;
std::uint64_t count() noexcept;

}  // namespace MutexCounter
