/*
 * Drives ScopeHandle on one io_context with no thread of its own: poll() starts launched tasks up
 * to their first wait, run() drives close() and any cleanup to the end, and the debug-only test
 * captures standard error around the handle's destruction.
 */
#include "runtime/ScopeHandle.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"

namespace runtime {
namespace {

class ScopeHandleTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
};

TEST_F(ScopeHandleTest, CloseCancelsEveryTaskAndReturnsOnceTheirCleanUpHasRun) {
    ScopeHandle tasks(context.get_executor());
    int cleanedUp = 0;
    for (int i = 0; i < 3; ++i) {
        tasks->launch([&cleanedUp]() -> Task<void> {
            try {
                co_await awaitCancellation();
            } catch (const CancellationException&) {
            }
            // Shielded by nonCancellable, the 1 ms delay still runs after the cancel, so close()
            // finishing early would leave cleanedUp below 3.
            co_await nonCancellable([](int& cleanedUp) -> Task<void> {
                co_await delay(std::chrono::milliseconds(1));
                ++cleanedUp;
            }(cleanedUp));
        });
    }
    // Runs each posted task up to awaitCancellation, so all three are waiting before close() is
    // spawned.
    context.poll();
    bool closed = false;
    boost::asio::co_spawn(context, [](ScopeHandle& tasks, bool& closed) -> Task<void> {
        co_await tasks.close();
        closed = true;
    }(tasks, closed), boost::asio::detached);
    // run() returns only when no work is left, which is after close() and all three cleanup
    // delays.
    context.run();
    EXPECT_TRUE(closed);
    EXPECT_EQ(cleanedUp, 3);
}

TEST_F(ScopeHandleTest, TheScopeKeepsALaunchedCallableAliveUntilItsTaskEnds) {
    auto owned = std::make_shared<int>(5);
    std::weak_ptr<int> watch = owned;
    ScopeHandle tasks(context.get_executor());
    // Once moved in, the capture is the only owner, so expiry after close shows the scope dropped
    // the callable when its task ended.
    tasks->launch([owned = std::move(owned)]() -> Task<void> {
        co_await awaitCancellation();
    });
    context.poll();
    EXPECT_FALSE(watch.expired());  // the capture outlives the launch call
    boost::asio::co_spawn(context, tasks.close(), boost::asio::detached);
    context.run();
    EXPECT_TRUE(watch.expired());
}

#ifndef NDEBUG
TEST_F(ScopeHandleTest, ADebugBuildReportsAHandleDestroyedWithoutClose) {
    bool cancelled = false;
    testing::internal::CaptureStderr();
    {
        ScopeHandle tasks(context.get_executor());
        tasks->launch([&cancelled]() -> Task<void> {
            try {
                co_await awaitCancellation();
            } catch (const CancellationException&) {
                cancelled = true;
            }
        });
        context.poll();
    }
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("destroyed without close()"), std::string::npos) << report;
    // The destructor's cancel is posted to the task's strand, so it takes another poll to deliver
    // it.
    context.poll();
    EXPECT_TRUE(cancelled);  // the destructor still cancels
}
#endif

}  // namespace
}  // namespace runtime
