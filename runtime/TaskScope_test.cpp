#include "runtime/TaskScope.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/AsyncMutex.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"
#include "runtime/Gate.hpp"
#include "runtime/MemoryPipe.hpp"
#include "runtime/ObservableValue.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/ThreadPool.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

class TaskScopeTest : public ::testing::Test {
protected:
    ThreadPool pool{"test-pool", 4};
    std::shared_ptr<TaskScope> scope = TaskScope::create(pool.executor());
};

// Waits until `started` opens, cancels the job, and checks that the wait
// ended with the runtime's cancellation and ran its clean-up.
void expectCancelled(std::shared_ptr<TaskScope> scope, std::function<Task<void>()> wait) {
    auto started = std::make_shared<Gate>();
    auto outcome = std::make_shared<std::atomic<int>>(0);  // 1 cancelled, 2 other error, 3 returned
    auto job = scope->launch([](auto wait, auto started, auto outcome) -> Task<void> {
        started->open();
        try {
            co_await wait();
            *outcome = 3;
        } catch (const CancellationException&) {
            *outcome = 1;
        } catch (...) {
            *outcome = 2;
        }
    }(wait, started, outcome));
    runBlocking([](Job job, auto started) -> Task<void> {
        co_await started->wait();
        co_await delay(20ms);  // let the task reach its wait
        job.cancel();
        co_await job.join();
    }(job, started));
    EXPECT_EQ(*outcome, 1);
}

TEST_F(TaskScopeTest, CancellationInterruptsEveryKindOfWait) {
    SocketSelector selector;
    auto listener = selector.listenTcp({ip::address_v4::loopback(), 0}, 1);
    auto port = listener.localPort();
    auto udp = selector.bindUdp({ip::address_v4::loopback(), 0});
    auto pipe = std::make_shared<MemoryPipe>();
    auto source = std::make_shared<ByteReadStream>(pipe->source());
    ObservableValue<int> value(1);
    auto mutex = std::make_shared<AsyncMutex>();

    SCOPED_TRACE("delay");
    expectCancelled(scope, [] { return delay(1h); });
    SCOPED_TRACE("awaitCancellation");
    expectCancelled(scope, [] { return awaitCancellation(); });
    SCOPED_TRACE("gate");
    auto gate = std::make_shared<Gate>();
    expectCancelled(scope, [gate] { return gate->wait(); });
    SCOPED_TRACE("accept");
    expectCancelled(scope, [&listener]() -> Task<void> { co_await listener.accept(); });
    SCOPED_TRACE("udp receive");
    expectCancelled(scope, [&udp]() -> Task<void> {
        std::uint8_t buffer[16];
        ip::udp::endpoint sender;
        co_await udp.receive(buffer, sender);
    });
    SCOPED_TRACE("tcp read");
    expectCancelled(scope, [&selector, port]() -> Task<void> {
        auto socket = co_await selector.connectTcp({ip::address_v4::loopback(), port});
        auto input = socket.openReadStream();
        co_await input.readByte();
    });
    SCOPED_TRACE("stream read");
    expectCancelled(scope, [source]() -> Task<void> { co_await source->readLine(); });
    SCOPED_TRACE("observer");
    expectCancelled(scope, [&value]() -> Task<void> {
        auto observing = value.readOnly().observe([](int) {});  // the view is a temporary
        co_await std::move(observing);
    });
    SCOPED_TRACE("mutex");
    expectCancelled(scope, [mutex]() -> Task<void> {
        auto held = co_await mutex->lock();
        co_await mutex->lock();
    });
}

TEST_F(TaskScopeTest, CancellationInterruptsAConnectThatHangs) {
    SocketSelector selector;
    // A listener that never accepts, with its queue filled: the next connect
    // waits for the peer's answer until it is cancelled.
    auto listener = selector.listenTcp({ip::address_v4::loopback(), 0}, 0);
    ip::tcp::endpoint endpoint{ip::address_v4::loopback(), listener.localPort()};
    std::optional<TcpSocket> queued;
    runBlocking([](SocketSelector& selector, auto endpoint, auto& queued) -> Task<void> {
        queued.emplace(co_await selector.connectTcp(endpoint));
    }(selector, endpoint, queued));
    expectCancelled(scope, [&selector, endpoint]() -> Task<void> { co_await selector.connectTcp(endpoint); });
}

TEST_F(TaskScopeTest, ASocketClosedByAnotherTaskIsASocketErrorNotACancellation) {
    SocketSelector selector;
    auto udp = selector.bindUdp({ip::address_v4::loopback(), 0});
    auto strand = TaskScope::create(boost::asio::make_strand(pool.executor()));
    std::atomic<bool> socketError = false;
    strand->launch([](UdpSocket udp, std::atomic<bool>& socketError) -> Task<void> {
        std::uint8_t buffer[16];
        ip::udp::endpoint sender;
        try {
            co_await udp.receive(buffer, sender);
        } catch (const boost::system::system_error& e) {
            socketError = e.code() == boost::asio::error::operation_aborted;
        }
    }(udp, socketError));
    strand->launch([](UdpSocket udp) -> Task<void> {
        co_await delay(20ms);
        udp.close();
    }(udp));
    runBlocking(strand->join());
    EXPECT_TRUE(socketError);
}

TEST_F(TaskScopeTest, AFailingTaskNeverCancelsItsSiblings) {
    auto gate = std::make_shared<Gate>();
    auto failed = scope->launch([]() -> Task<void> {
        co_await delay(1ms);
        throw IllegalStateException("Check failed.");
    }());
    std::atomic<bool> siblingFinished = false;
    scope->launch([](auto gate, std::atomic<bool>& finished) -> Task<void> {
        co_await gate->wait();
        finished = true;
    }(gate, siblingFinished));
    runBlocking([](Job failed, auto gate, auto scope) -> Task<void> {
        co_await failed.join();
        gate->open();
        co_await scope->join();  // a failed task does not fail the join
    }(failed, gate, scope));
    EXPECT_TRUE(siblingFinished);
    EXPECT_FALSE(scope->isCancelled());
}

TEST_F(TaskScopeTest, JoinWaitsForCleanUpAndCancellingOneScopeLeavesAnotherAlone) {
    auto other = TaskScope::create(pool.executor());
    std::atomic<bool> cleanedUp = false;
    std::atomic<bool> otherRunning = true;
    auto started = std::make_shared<Gate>();
    scope->launch([](auto started, std::atomic<bool>& cleanedUp) -> Task<void> {
        try {
            started->open();
            co_await awaitCancellation();
        } catch (const CancellationException&) {
        }
        co_await nonCancellable([](std::atomic<bool>& cleanedUp) -> Task<void> {
            co_await delay(30ms);  // clean-up that must wait, cancelled or not
            cleanedUp = true;
        }(cleanedUp));
    }(started, cleanedUp));
    auto otherJob = other->launch([](std::atomic<bool>& running) -> Task<void> {
        try {
            co_await awaitCancellation();
        } catch (const CancellationException&) {
            running = false;
            throw;
        }
    }(otherRunning));
    runBlocking([](auto scope, auto started) -> Task<void> {
        co_await started->wait();
        scope->cancel();
        co_await scope->join();
    }(scope, started));
    EXPECT_TRUE(cleanedUp);
    EXPECT_TRUE(otherRunning);
    other->cancel();
    runBlocking(otherJob.join());
    EXPECT_FALSE(otherRunning);
}

TEST_F(TaskScopeTest, LaunchAfterCancelRunsNothing) {
    scope->cancel();
    std::atomic<bool> ran = false;
    auto job = scope->launch([](std::atomic<bool>& ran) -> Task<void> {
        ran = true;
        co_return;
    }(ran));
    EXPECT_TRUE(job.isCompleted());
    runBlocking(scope->join());
    EXPECT_FALSE(ran);
}

TEST_F(TaskScopeTest, LaunchAndCancelAreSafeFromForeignThreads) {
    std::atomic<int> cancelled = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                scope->launch([](std::atomic<int>& cancelled) -> Task<void> {
                    try {
                        co_await awaitCancellation();
                    } catch (const CancellationException&) {
                        ++cancelled;
                    }
                }(cancelled));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::thread canceller([&] { scope->cancel(); });
    canceller.join();
    runBlocking(scope->join());
    EXPECT_EQ(cancelled, 200);
}

TEST(WithContext, RunsOnTheGivenExecutorAndPassesCancellationThrough) {
    ThreadPool main("main", 1);
    ThreadPool other("other", 1);
    auto scope = TaskScope::create(main.executor());
    std::thread::id otherThread;
    boost::asio::post(other.executor(), [&] { otherThread = std::this_thread::get_id(); });
    std::atomic<bool> ranThere = false;
    std::atomic<bool> cancelled = false;
    auto job = scope->launch([](Executor other, std::thread::id& otherThread, auto& ranThere,
                                auto& cancelled) -> Task<void> {
        co_await withContext(other, [](std::thread::id& otherThread, auto& ranThere) -> Task<void> {
            ranThere = std::this_thread::get_id() == otherThread;
            co_return;
        }(otherThread, ranThere));
        try {
            co_await withContext(other, awaitCancellation());
        } catch (const CancellationException&) {
            cancelled = true;
        }
    }(other.executor(), otherThread, ranThere, cancelled));
    runBlocking([](Job job) -> Task<void> {
        co_await delay(30ms);
        job.cancel();
        co_await job.join();
    }(job));
    EXPECT_TRUE(ranThere);
    EXPECT_TRUE(cancelled);
}

// A cancel that lands just as the child ends: Asio's own forwarding then
// emitted on the child's freed signal (a use-after-free under ASan).
TEST(WithContext, ACancelThatLandsAsTheChildEndsTouchesNothingFreed) {
    ThreadPool pool("pool", 4);
    for (int round = 0; round < 2000; ++round) {
        auto scope = TaskScope::create(pool.executor());
        scope->launch([](Executor other) -> Task<void> {
            for (;;) {
                co_await ensureActive();
                auto quick = withContext(other, []() -> Task<void> { co_return; }());
                co_await std::move(quick);
            }
        }(pool.executor()));
        scope->cancel();
        runBlocking(scope->join());
    }
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A scope on a context that the test steps by hand.
class SteppedScopeTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
    std::shared_ptr<TaskScope> scope = TaskScope::create(context.get_executor());
};

TEST_F(SteppedScopeTest, LaunchNeverRunsTheTaskBeforeItReturnsAndACancelThatFollowsReachesIt) {
    bool childRan = false;
    bool ranDuringLaunch = true;
    bool childCancelled = false;
    scope->launch([this, &childRan, &ranDuringLaunch, &childCancelled]() -> Task<void> {
        // From a thread of the scope's own executor, where a spawn would start inline.
        scope->launch([&childRan]() -> Task<void> {
            childRan = true;
            co_return;
        });
        ranDuringLaunch = childRan;
        auto waiter = scope->launch([&childCancelled]() -> Task<void> {
            try {
                co_await awaitCancellation();
            } catch (const CancellationException&) {
                childCancelled = true;
            }
        });
        waiter.cancel();
        co_return;
    });
    context.poll();
    EXPECT_FALSE(ranDuringLaunch);
    EXPECT_TRUE(childRan);
    EXPECT_TRUE(childCancelled);
    EXPECT_TRUE(context.stopped());
}

TEST_F(SteppedScopeTest, JoinFromATaskOfTheSameScopeIsAnIllegalState) {
    std::string scopeJoin;
    std::string jobJoin;
    auto own = std::make_shared<std::optional<Job>>();
    // Set before the task runs: launch never starts it inline.
    *own = scope->launch([this, own, &scopeJoin, &jobJoin]() -> Task<void> {
        try {
            co_await scope->join();
        } catch (const IllegalStateException& e) {
            scopeJoin = e.what();
        }
        try {
            co_await (*own)->join();
        } catch (const IllegalStateException& e) {
            jobJoin = e.what();
        }
    });
    context.poll();
    EXPECT_EQ(scopeJoin, "A task cannot wait for its own end");
    EXPECT_EQ(jobJoin, "A task cannot wait for its own end");
    EXPECT_TRUE(context.stopped());
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

TEST(TaskScopeFailures, TasksFailingTogetherPrintWholeLines) {
    ThreadPool pool("failing", 8);
    auto scope = TaskScope::create(pool.executor());
    auto go = std::make_shared<Gate>();
    const std::string message(200, 'x');
    testing::internal::CaptureStderr();
    for (int i = 0; i < 400; ++i) {
        scope->launch([go, message]() -> Task<void> {
            co_await go->wait();
            throw IllegalStateException(message);
        });
    }
    go->open();
    runBlocking(scope->join());
    std::istringstream printed(testing::internal::GetCapturedStderr());
    int lines = 0;
    for (std::string line; std::getline(printed, line); ++lines) {
        ASSERT_EQ(line, "Task failed: runtime::IllegalStateException: " + message);
    }
    EXPECT_EQ(lines, 400);
}

#ifndef NDEBUG
using ShutDownOrderDeathTest = ::testing::Test;

TEST_F(ShutDownOrderDeathTest, APoolDestroyedUnderARunningTaskIsReported) {
    EXPECT_DEATH(
        {
            ThreadPool pool("io", 1);
            auto scope = TaskScope::create(pool.executor());
            scope->launch(awaitCancellation());
        },
        "Thread pool io destroyed while in use: 1 tasks");
}

TEST_F(ShutDownOrderDeathTest, ASelectorDestroyedBeforeItsSocketsIsReported) {
    EXPECT_DEATH(
        {
            std::optional<UdpSocket> socket;
            SocketSelector selector;
            socket.emplace(selector.bindUdp({ip::address_v4::loopback(), 0}));
        },
        "Socket selector destroyed while in use: 0 tasks, 1 sockets");
}
#endif

// The pool goes first, while a task holds the mutex and another waits for it:
// destroying the parked frames unlocks, and the mutex outlives the pool.
TEST(AsyncMutexShutDown, AGuardReleasedWhileThePoolDestroysParkedTasksDoesNotCrash) {
    auto mutex = std::make_shared<AsyncMutex>();
    {
        boost::asio::thread_pool pool(2);
        auto scope = TaskScope::create(pool.executor());
        auto holding = std::make_shared<Gate>();
        scope->launch([mutex, holding]() -> Task<void> {
            auto guard = co_await mutex->lock();
            holding->open();
            co_await delay(1h);  // parked in the pool's timer queue, holding the guard
        });
        runBlocking(holding->wait());
        scope->launch([mutex]() -> Task<void> { co_await mutex->lock(); });
        boost::asio::post(pool, [] {});  // the waiter parks before the pool stops
        pool.stop();
        pool.join();
    }
    mutex.reset();
}

}  // namespace
}  // namespace runtime
