/*
 * Tests DesktopDispatchers: the default pool also serves both UI contexts while I/O has a pool of
 * its own; current() gives the first live instance and raises IllegalStateException when none
 * lives; and each pool truly runs its thread count of handlers at once, as runsAtOnce checks.
 */
#include "desktop/context/DesktopDispatchers.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "runtime/Errors.hpp"

namespace {

/// True when `pool` runs `threads` handlers at the same time: each waits
/// until all have arrived, which a smaller pool never reaches.
bool runsAtOnce(runtime::ThreadPool& pool, std::size_t threads) {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t arrived = 0;
    bool released = false;
    for (std::size_t i = 0; i < threads; ++i) {
        boost::asio::post(pool.executor(), [&] {
            std::unique_lock lock(mutex);
            ++arrived;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        });
    }
    std::unique_lock lock(mutex);
    // Waits at most ten seconds for all `threads` handlers to arrive. On a pool with fewer
    // threads, for example three handlers on two threads, the first two block, so the third never
    // starts and `all` ends false.
    const bool all = changed.wait_for(lock, std::chrono::seconds(10), [&] { return arrived == threads; });
    // Set even after a timeout, so the blocked handlers can finish and join can return.
    released = true;
    changed.notify_all();
    lock.unlock();
    pool.join();  // nothing else is queued: returns once the handlers are done
    return all;
}

TEST(DesktopDispatchers, DefaultPoolServesTheUiContextsToo) {
    DesktopDispatchers pools;
    const auto& dispatchers = pools.dispatchers();
    EXPECT_EQ(&dispatchers.default_, &dispatchers.ui);
    EXPECT_EQ(&dispatchers.default_, &dispatchers.uiImmediate);
    EXPECT_NE(&dispatchers.io, &dispatchers.default_);
    EXPECT_EQ(dispatchers.toString(),
              "AppCoroutineDispatchers(io=Dispatchers.IO, default=Dispatchers.Default, ui=Dispatchers.Default, "
              "uiImmediate=Dispatchers.Default)");
}

TEST(DesktopDispatchers, FirstLiveInstanceIsTheCurrentOne) {
    EXPECT_THROW(DesktopDispatchers::current(), runtime::IllegalStateException);
    {
        DesktopDispatchers first;
        DesktopDispatchers second;
        // Both instances are alive, but current() names the first one constructed.
        EXPECT_EQ(&DesktopDispatchers::current().io, &first.dispatchers().io);
    }
    // Once both are destroyed, no instance is current again.
    EXPECT_THROW(DesktopDispatchers::current(), runtime::IllegalStateException);
}

TEST(DesktopDispatchers, PoolsHaveTheirThreads) {
    EXPECT_GE(runtime::ThreadPool::processorCount(), 2u);
    EXPECT_GE(DesktopDispatchers::ioThreadCount(), runtime::ThreadPool::processorCount());
    DesktopDispatchers pools;
    EXPECT_TRUE(runsAtOnce(pools.dispatchers().default_, runtime::ThreadPool::processorCount()));
    EXPECT_TRUE(runsAtOnce(pools.dispatchers().io, DesktopDispatchers::ioThreadCount()));
}

}  // namespace
