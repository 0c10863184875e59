#pragma once
/// The program's one set of execution contexts: the pool for blocking input
/// and output, and the default worker pool, which also stands for the two UI
/// contexts (work for the window goes through the UI thread's own queue).
///
///   DesktopDispatchers pools;  // at the start of main
///   KestrovaApp app(pools.dispatchers());
///   DesktopDispatchers::current();  // the same record, from anywhere while `pools` lives
///
/// Destruction stops both pools and joins their threads, so it comes after
/// every scope that runs on them has been joined.
/// Thread-safety: `dispatchers()` is an immutable value, read from any thread.

#include <cstddef>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "runtime/ThreadPool.hpp"

class DesktopDispatchers {
public:
    /// Becomes the process's current one unless another is.
    DesktopDispatchers();
    ~DesktopDispatchers();
    DesktopDispatchers(const DesktopDispatchers&) = delete;
    DesktopDispatchers& operator=(const DesktopDispatchers&) = delete;

    const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers() const noexcept { return dispatchers_; }

    /// The record of the process's current instance, for code that is handed
    /// none (a button's click). Raises `runtime::IllegalStateException` while
    /// there is none.
    static const com::marvolde::common::utils::AppCoroutineDispatchers& current();

    /// Threads of the pool for blocking input and output: at least 64, more on
    /// a machine with more processors.
    static std::size_t ioThreadCount();

private:
    runtime::ThreadPool io_;
    runtime::ThreadPool default_;
    const com::marvolde::common::utils::AppCoroutineDispatchers dispatchers_;
};
