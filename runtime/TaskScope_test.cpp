/*
 * Checks the scope's promises on a context the test steps by hand, and on real thread pools where
 * threads matter. It covers cancellation ending every kind of wait, including a cancel recorded
 * between waits, failures staying with their own task and printing whole lines, and join waiting
 * for clean-up but refusing to wait for itself. It also checks that launch never runs a task
 * inline. Most tests launch through the fixture's scope, step the context with poll() or run(),
 * and read flags the tasks set. A final cancel and poll in several tests ends tasks that are still
 * waiting.
 */
#include "runtime/TaskScope.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "runtime/AsyncMutex.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/Channel.hpp"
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

// Connects from the calling thread (runBlocking needs a result it can default-construct).
TcpSocket connectNow(SocketSelector& selector, const ip::tcp::endpoint& endpoint) {
    // The socket comes back through this optional out parameter, filled inside the coroutine, so
    // that runBlocking only has to run a Task<void>.
    std::optional<TcpSocket> connected;
    // Inputs are passed as parameters, not captures: a coroutine lambda's captures live in the
    // lambda object, a temporary that is gone once this full expression ends, while parameters are
    // copied into the coroutine frame.
    runBlocking([](SocketSelector& selector, ip::tcp::endpoint endpoint, std::optional<TcpSocket>& connected) -> Task<void> {
        connected.emplace(co_await selector.connectTcp(endpoint));
    }(selector, endpoint, connected));
    // The dereference assumes runBlocking returned only after emplace ran.
    return std::move(*connected);
}

// A scope on a context that the test steps by hand: after `poll()` every
// task has run until it waits; `run()` returns once none is left waiting.
class TaskScopeTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
    // Declared after context, so it is destroyed first, while the context its tasks ran on still
    // exists.
    std::shared_ptr<TaskScope> scope = TaskScope::create(context.get_executor());

    // Runs `wait` in a task until it waits, cancels the task, and checks that
    // the wait ended with the runtime's cancellation.
    void expectCancelled(std::function<Task<void>()> wait) {
        // The task captures this local by reference, which holds because this helper does not
        // return before context.run() below has finished.
        enum class Outcome { running, cancelled, failed, returned } outcome = Outcome::running;
        // wait is copied into the lambda, which launch keeps alive until the task ends.
        auto job = scope->launch([wait, &outcome]() -> Task<void> {
            try {
                co_await wait();
                outcome = Outcome::returned;
            } catch (const CancellationException&) {
                outcome = Outcome::cancelled;
            } catch (...) {
                outcome = Outcome::failed;
            }
        });
        // An earlier run() or poll() that ran out of work leaves the context stopped, and a
        // stopped context runs nothing until restarted.
        context.restart();
        context.poll();
        // If the wait already ended during poll, a later cancel would prove nothing; ASSERT leaves
        // this helper at once.
        ASSERT_EQ(outcome, Outcome::running);
        job.cancel();
        // run() lets the task see the cancel and finish, returning once no work is left.
        context.run();
        EXPECT_EQ(outcome, Outcome::cancelled);
    }

    // Runs `wait` in a task whose cancel landed while it passed a plain post,
    // a step that nothing interrupts: the cancel is only recorded then. The
    // wait must raise before the context runs out of ready work.
    void expectCancelledOnEntry(std::function<Task<void>()> wait) {
        enum class Outcome { running, cancelled, failed, returned };
        // Kept on the heap, so a task still waiting when this helper returns writes to shared
        // memory rather than to this function's stack frame.
        auto outcome = std::make_shared<Outcome>(Outcome::running);
        // The task needs its own Job, which exists only once launch has returned, so it reads it
        // through this shared slot.
        auto own = std::make_shared<std::optional<Job>>();
        // Set before the task runs: launch never starts it inline.
        *own = scope->launch([wait, own, outcome]() -> Task<void> {
            (*own)->cancel();
            auto executor = co_await boost::asio::this_coro::executor;
            co_await boost::asio::post(executor, boost::asio::use_awaitable);  // queued behind the cancel
            try {
                co_await wait();
                *outcome = Outcome::returned;
            } catch (const CancellationException&) {
                *outcome = Outcome::cancelled;
            } catch (...) {
                *outcome = Outcome::failed;
            }
        });
        context.restart();
        context.poll();
        // EXPECT rather than ASSERT, so the second cancel and poll below still run for a wait that
        // ignored the first cancel.
        EXPECT_EQ(*outcome, Outcome::cancelled);
        (*own)->cancel();  // ends a wait that missed the first cancel
        // Lets that second cancel take effect, so no task from this case is left for the next one.
        context.poll();
    }
};

// The SCOPED_TRACE labels pile up in the one test scope, so the last label in a failure report
// names the wait under test.
TEST_F(TaskScopeTest, CancellationInterruptsEveryKindOfWait) {
    SocketSelector selector;
    // Port 0 asks the system for a free port; nothing connects to this listener, so its accept
    // waits.
    auto listener = selector.listenTcp({ip::address_v4::loopback(), 0}, 1);
    auto udp = selector.bindUdp({ip::address_v4::loopback(), 0});
    auto peer = selector.listenTcp({ip::address_v4::loopback(), 0}, 1);  // never accepts: the read waits
    // The connect completes in the kernel's accept queue although nobody accepts, giving a
    // connected socket on which no byte ever arrives.
    auto connected = connectNow(selector, {ip::address_v4::loopback(), peer.localPort()});
    auto pipe = std::make_shared<MemoryPipe>();
    // Nothing is ever written into this pipe, so a read of its source waits.
    auto source = std::make_shared<ByteReadStream>(pipe->source());
    ObservableValue<int> value(1);
    auto mutex = std::make_shared<AsyncMutex>();

    SCOPED_TRACE("delay");
    // Wrapped in a lambda so each call creates a fresh wait inside the launched task.
    expectCancelled([] { return delay(1h); });
    SCOPED_TRACE("awaitCancellation");
    expectCancelled([] { return awaitCancellation(); });
    SCOPED_TRACE("gate");
    auto gate = std::make_shared<Gate>();
    expectCancelled([gate] { return gate->wait(); });
    SCOPED_TRACE("accept");
    expectCancelled([&listener]() -> Task<void> { co_await listener.accept(); });
    SCOPED_TRACE("udp receive");
    expectCancelled([&udp]() -> Task<void> {
        std::uint8_t buffer[16];
        ip::udp::endpoint sender;
        co_await udp.receive(buffer, sender);
    });
    SCOPED_TRACE("tcp read");
    expectCancelled([&connected]() -> Task<void> {
        auto input = connected.openReadStream();
        co_await input.readByte();
    });
    SCOPED_TRACE("stream read");
    expectCancelled([source]() -> Task<void> { co_await source->readLine(); });
    SCOPED_TRACE("observer");
    expectCancelled([&value]() -> Task<void> {
        auto observing = value.readOnly().observe([](int) {});  // the view is a temporary
        co_await std::move(observing);
    });
    SCOPED_TRACE("mutex");
    expectCancelled([mutex]() -> Task<void> {
        // The guard stays alive, so the second lock waits on a mutex this same task holds, and
        // only cancellation can end it.
        auto held = co_await mutex->lock();
        co_await mutex->lock();
    });
}

// Most cases pick a wait that could complete at once: a free mutex, a queued value, a buffered
// line, a due timer, a pending connection. Raising anyway shows the cancel is checked before a
// ready result is taken.
TEST_F(TaskScopeTest, ACancelThatLandedBetweenWaitsMakesTheNextWaitRaiseAtOnce) {
    SocketSelector selector;
    auto listener = selector.listenTcp({ip::address_v4::loopback(), 0}, 1);
    // This connection sits in the listener's queue, so the accept case below has one ready; it
    // stays alive for the whole test.
    auto waitingConnection = connectNow(selector, {ip::address_v4::loopback(), listener.localPort()});
    Channel<int> channel;
    // Queued before any task runs, so receive has a value ready.
    channel.send(1);
    auto pipe = std::make_shared<MemoryPipe>();
    auto source = std::make_shared<ByteReadStream>(pipe->source());
    auto sink = std::make_shared<ByteWriteStream>(pipe->sink());
    // Puts one whole line into the pipe, so readLine finds it ready.
    runBlocking([](ByteWriteStream& sink) -> Task<void> {
        const std::uint8_t line[] = {'x', '\n'};
        sink.write(line);
        co_await sink.flush();
    }(*sink));
    auto mutex = std::make_shared<AsyncMutex>();
    auto gate = std::make_shared<Gate>();
    // Parked at a gate that never opens, giving the join case a job that is still running; it is
    // cancelled at the end so run() can return.
    auto running = scope->launch([gate]() -> Task<void> { co_await gate->wait(); });

    SCOPED_TRACE("withContext");
    expectCancelledOnEntry([this] { return withContext(context.get_executor(), delay(1h)); });
    SCOPED_TRACE("delay");
    expectCancelledOnEntry([] { return delay(1h); });
    SCOPED_TRACE("gate");
    expectCancelledOnEntry([gate] { return gate->wait(); });
    SCOPED_TRACE("join");
    expectCancelledOnEntry([running] { return running.join(); });
    SCOPED_TRACE("join of a scope with nothing running");
    // Nothing was launched here, so its join has nothing to wait for; raising shows the cancel
    // check comes first.
    auto idle = TaskScope::create(context.get_executor());
    expectCancelledOnEntry([idle] { return idle->join(); });
    SCOPED_TRACE("free mutex");
    expectCancelledOnEntry([mutex]() -> Task<void> { co_await mutex->lock(); });
    SCOPED_TRACE("channel with a value waiting");
    expectCancelledOnEntry([channel]() -> Task<void> { co_await channel.receive(); });
    SCOPED_TRACE("stream with bytes waiting");
    expectCancelledOnEntry([source]() -> Task<void> { co_await source->readLine(); });
    SCOPED_TRACE("stream with room");
    // The pipe has room, so this flush needs no wait.
    expectCancelledOnEntry([sink]() -> Task<void> {
        const std::uint8_t byte[] = {'y'};
        sink->write(byte);
        co_await sink->flush();
    });
    SCOPED_TRACE("any operation awaited as a tuple, already due");
    expectCancelledOnEntry([]() -> Task<void> {
        boost::asio::steady_timer due(co_await boost::asio::this_coro::executor, 0s);
        // The timer expires at once, so a cancellation here can only come from a check on entry;
        // asTuple hands the error code back in a tuple instead of raising it.
        auto [error] = co_await due.async_wait(asTuple);
        if (error) co_await raiseWaitError(error);
    });
    SCOPED_TRACE("accept with a connection waiting");
    expectCancelledOnEntry([&listener]() -> Task<void> { co_await listener.accept(); });
    // Ends the gate task so run() can return with the context empty.
    running.cancel();
    context.run();
}

// The cancel is queued before the wake-up: the gate's wait returns normally,
// and the cancel must still reach the task's next wait.
TEST_F(TaskScopeTest, ATaskWokenByAGateAsItsCancelLandsIsCancelledAtItsNextWait) {
    auto gate = std::make_shared<Gate>();
    bool cancelled = false;
    auto job = scope->launch([this, gate, &cancelled]() -> Task<void> {
        co_await gate->wait();
        try {
            // A child on the same executor; it must pick up the parent's earlier cancel and raise
            // instead of waiting an hour.
            auto child = withContext(context.get_executor(), delay(1h));
            co_await std::move(child);
        } catch (const CancellationException&) {
            cancelled = true;
        }
    });
    context.poll();  // parked at the gate
    // The cancel comes before the gate opens, so the task resumes from a wait that succeeded; the
    // order of these two lines is what the test is about.
    job.cancel();
    gate->open();
    context.poll();
    EXPECT_TRUE(cancelled);
    job.cancel();  // ends a child that missed the first cancel
    context.run();
}

TEST_F(TaskScopeTest, CancellationInterruptsAConnectThatHangs) {
    SocketSelector selector;
    // A listener that never accepts, with its queue filled: the next connect
    // waits for the peer's answer until it is cancelled.
    auto listener = selector.listenTcp({ip::address_v4::loopback(), 0}, 0);
    ip::tcp::endpoint endpoint{ip::address_v4::loopback(), listener.localPort()};
    // Kept until the test ends, so the queue stays full.
    auto queued = connectNow(selector, endpoint);
    expectCancelled([&selector, endpoint]() -> Task<void> { co_await selector.connectTcp(endpoint); });
}

TEST_F(TaskScopeTest, ASocketClosedByAnotherTaskIsASocketErrorNotACancellation) {
    SocketSelector selector;
    auto udp = selector.bindUdp({ip::address_v4::loopback(), 0});
    bool socketError = false;
    // The test relies on the copies of the socket captured by both tasks sharing one socket, so
    // that close in the second task aborts this receive.
    scope->launch([udp, &socketError]() mutable -> Task<void> {
        std::uint8_t buffer[16];
        ip::udp::endpoint sender;
        try {
            co_await udp.receive(buffer, sender);
        } catch (const boost::system::system_error& e) {
            // Only a system_error is caught: a CancellationException would escape, end the task as
            // a failure and leave the flag false.
            socketError = e.code() == boost::asio::error::operation_aborted;
        }
    });
    context.poll();  // the receive waits
    // Launched after the receive is parked, so the close lands during a wait rather than before
    // it.
    scope->launch([udp]() mutable -> Task<void> {
        udp.close();
        co_return;
    });
    context.run();
    EXPECT_TRUE(socketError);
}

TEST_F(TaskScopeTest, AFailingTaskNeverCancelsItsSiblings) {
    auto gate = std::make_shared<Gate>();
    bool siblingFinished = false;
    // Capture starts before launch, since the failure line is printed when the task runs during
    // poll.
    testing::internal::CaptureStderr();
    auto failed = scope->launch([]() -> Task<void> {
        // The co_return only makes the lambda a coroutine; the throw happens inside the task when
        // it runs, not when the lambda is called.
        throw IllegalStateException("Check failed.");
        co_return;
    });
    scope->launch([gate, &siblingFinished]() -> Task<void> {
        co_await gate->wait();
        siblingFinished = true;
    });
    context.poll();
    EXPECT_TRUE(failed.isCompleted());
    // Pins the format: a prefix, the exception's qualified type name, its message and one newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Task failed: runtime::IllegalStateException: Check failed.\n");
    gate->open();
    bool joined = false;
    // The scope goes in as a parameter so it lives in the coroutine frame; joined refers to this
    // test's local, which outlives run().
    boost::asio::co_spawn(context, [](auto scope, bool& joined) -> Task<void> {
        co_await scope->join();  // a failed task does not fail the join
        joined = true;
    }(scope, joined), boost::asio::detached);
    context.run();
    EXPECT_TRUE(siblingFinished);
    EXPECT_TRUE(joined);
    // A failed task must not mark its scope cancelled.
    EXPECT_FALSE(scope->isCancelled());
}

TEST_F(TaskScopeTest, JoinWaitsForCleanUpAndCancellingOneScopeLeavesAnotherAlone) {
    auto other = TaskScope::create(context.get_executor());
    bool cleanedUp = false;
    bool otherCancelled = false;
    scope->launch([&cleanedUp]() -> Task<void> {
        try {
            // The cancellation is swallowed so the task goes on to its clean-up.
            co_await awaitCancellation();
        } catch (const CancellationException&) {
        }
        // nonCancellable lets the delay complete in a task that is already cancelled; without it
        // the delay could raise and cleanedUp would stay false.
        co_await nonCancellable([](bool& cleanedUp) -> Task<void> {
            co_await delay(1ms);  // clean-up that must wait, cancelled or not
            cleanedUp = true;
        }(cleanedUp));
    });
    other->launch([&otherCancelled]() -> Task<void> {
        try {
            co_await awaitCancellation();
        } catch (const CancellationException&) {
            otherCancelled = true;
        }
    });
    context.poll();
    bool joined = false;
    boost::asio::co_spawn(context, [](auto scope, bool& joined, bool& cleanedUp) -> Task<void> {
        co_await scope->cancelAndJoin();
        joined = cleanedUp;  // the clean-up had run when the join returned
    }(scope, joined, cleanedUp), boost::asio::detached);
    while (!joined) context.run_one();
    // Cancelling scope must leave the task in other waiting.
    EXPECT_FALSE(otherCancelled);
    other->cancel();
    context.run();
    EXPECT_TRUE(otherCancelled);
}

// Tasks end in any order: the scope still knows every task that runs, so a
// cancel reaches each of them and a join waits for each.
TEST_F(TaskScopeTest, TasksEndingInAnyOrderLeaveEveryOtherToCancelAndJoin) {
    constexpr std::size_t count = 6;
    std::array<Gate, count> gates;
    std::array<bool, count> cancelled{};
    for (std::size_t i = 0; i < count; ++i) {
        scope->launch([&gate = gates[i], &flag = cancelled[i]]() -> Task<void> {
            try {
                co_await gate.wait();
            } catch (const CancellationException&) {
                flag = true;
                throw;
            }
        });
    }
    context.poll();
    // Tasks 0, 2 and 5 end normally; 1, 3 and 4 are still parked when cancelAndJoin runs.
    for (std::size_t i : {2, 0, 5}) gates[i].open();  // one from the middle, the first, the last
    context.poll();
    bool joined = false;
    boost::asio::co_spawn(context, [](auto scope, bool& joined) -> Task<void> {
        co_await scope->cancelAndJoin();
        joined = true;
    }(scope, joined), boost::asio::detached);
    context.run();
    EXPECT_TRUE(joined);
    // Only the three tasks still parked caught the cancel: index 1, 3 and 4 read true, the opened
    // 0, 2 and 5 read false.
    EXPECT_EQ(cancelled, (std::array<bool, count>{false, true, false, true, true, false}));
}

TEST_F(TaskScopeTest, LaunchAfterCancelRunsNothing) {
    scope->cancel();
    bool ran = false;
    auto job = scope->launch([&ran]() -> Task<void> {
        ran = true;
        co_return;
    });
    // Launching into a cancelled scope hands back a job that is already complete.
    EXPECT_TRUE(job.isCompleted());
    context.poll();
    EXPECT_FALSE(ran);
    // stopped() after poll shows no outstanding work was left behind by the launch.
    EXPECT_TRUE(context.stopped());
}

TEST(TaskScopeThreads, LaunchAndCancelAreSafeFromForeignThreads) {
    ThreadPool pool("test-pool", 4);
    auto scope = TaskScope::create(pool.executor());
    // Atomic because tasks on the pool's four threads increment it at the same time.
    std::atomic<int> cancelled = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                scope->launch([&cancelled]() -> Task<void> {
                    try {
                        co_await awaitCancellation();
                    } catch (const CancellationException&) {
                        ++cancelled;
                    }
                });
            }
        });
    }
    // Every launch returns before the cancel, so each task belongs to the scope when it is
    // cancelled.
    for (auto& thread : threads) thread.join();
    // Cancel also comes from a thread that belongs to no executor.
    std::thread canceller([&] { scope->cancel(); });
    canceller.join();
    runBlocking(scope->join());
    // 4 threads times 50 launches is 200 tasks, each catching the cancel once.
    EXPECT_EQ(cancelled, 200);
}

TEST_F(TaskScopeTest, WithContextRunsOnTheGivenExecutorAndPassesCancellationThrough) {
    boost::asio::io_context other;
    // Without the guard, a poll that finds no work would stop other, and later polls would run
    // nothing since other is never restarted.
    auto work = boost::asio::make_work_guard(other);
    bool ranThere = false;
    bool cancelled = false;
    auto job = scope->launch([&other, &ranThere, &cancelled]() -> Task<void> {
        auto there = other.get_executor();
        // The child compares the execution context behind its own executor with other.
        auto visit = withContext(there, [](boost::asio::io_context& other, bool& ranThere) -> Task<void> {
            auto executor = co_await boost::asio::this_coro::executor;
            ranThere = &boost::asio::query(executor, boost::asio::execution::context) == &other;
        }(other, ranThere));
        co_await std::move(visit);
        try {
            auto waitThere = withContext(there, awaitCancellation());
            co_await std::move(waitThere);
        } catch (const CancellationException&) {
            cancelled = true;
        }
    });
    // Each side only runs when stepped: hand the work back and forth.
    auto step = [&] {
        context.restart();
        context.poll();
        other.poll();
    };
    // A fixed number of rounds, since each hand-off between the contexts needs a step on each
    // side.
    for (int i = 0; i < 4; ++i) step();
    EXPECT_TRUE(ranThere);
    EXPECT_FALSE(job.isCompleted());  // waiting over there
    job.cancel();
    // Bounded: stops once the job completes, and the checks below catch one that never does.
    for (int i = 0; i < 4 && !job.isCompleted(); ++i) step();
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(job.isCompleted());
}

// A cancel that lands just as the child ends: Asio's own forwarding then
// emitted on the child's freed signal (a use-after-free under ASan).
TEST(WithContext, ACancelThatLandsAsTheChildEndsTouchesNothingFreed) {
    ThreadPool pool("pool", 4);
    // Many rounds give the cancel many chances to land just as a child ends.
    for (int round = 0; round < 2000; ++round) {
        auto scope = TaskScope::create(pool.executor());
        // The executor goes in as a parameter so it lives in the coroutine frame.
        scope->launch([](Executor other) -> Task<void> {
            for (;;) {
                // Gives the endless loop a cancellation point each round, so the cancel below can
                // end it.
                co_await ensureActive();
                auto quick = withContext(other, []() -> Task<void> { co_return; }());
                co_await std::move(quick);
            }
        }(pool.executor()));
        // Cancelled straight after launch, so it lands at varying points of the loop on another
        // pool thread.
        scope->cancel();
        runBlocking(scope->join());
    }
}

TEST_F(TaskScopeTest, LaunchNeverRunsTheTaskBeforeItReturnsAndACancelThatFollowsReachesIt) {
    bool childRan = false;
    // Starts true, so only the assignment inside the task can make the check pass.
    bool ranDuringLaunch = true;
    bool childCancelled = false;
    scope->launch([this, &childRan, &ranDuringLaunch, &childCancelled]() -> Task<void> {
        // From a thread of the scope's own executor, where a spawn would start inline.
        scope->launch([&childRan]() -> Task<void> {
            childRan = true;
            co_return;
        });
        // Read right after launch returns: false shows the child had not run yet.
        ranDuringLaunch = childRan;
        auto waiter = scope->launch([&childCancelled]() -> Task<void> {
            try {
                co_await awaitCancellation();
            } catch (const CancellationException&) {
                childCancelled = true;
            }
        });
        // Cancelled before the waiter has started, so the cancel must be kept until it does.
        waiter.cancel();
        co_return;
    });
    context.poll();
    EXPECT_FALSE(ranDuringLaunch);
    EXPECT_TRUE(childRan);
    EXPECT_TRUE(childCancelled);
    EXPECT_TRUE(context.stopped());
}

// Turns a join's IllegalStateException into its message and a normal end into "no failure", so the
// attempts compare as strings; other exceptions still propagate.
Task<std::string> failureOf(Task<void> join) {
    try {
        co_await std::move(join);
    } catch (const IllegalStateException& e) {
        co_return e.what();
    }
    co_return "no failure";
}

TEST_F(TaskScopeTest, JoinFromATaskOfTheSameScopeOrFromItsChildrenIsAnIllegalState) {
    std::vector<std::string> failures;
    auto own = std::make_shared<std::optional<Job>>();
    // Set before the task runs: launch never starts it inline.
    *own = scope->launch([this, own, &failures]() -> Task<void> {
        auto executor = context.get_executor();
        auto scopeJoin = failureOf(scope->join());
        failures.push_back(co_await std::move(scopeJoin));
        auto jobJoin = failureOf((*own)->join());
        failures.push_back(co_await std::move(jobJoin));
        // Waiting for the scope from a child of its own task still counts as waiting for itself,
        // as does the job's join through two levels below.
        auto scopeJoinInChild = failureOf(withContext(executor, scope->join()));
        failures.push_back(co_await std::move(scopeJoinInChild));
        auto jobJoinInGrandchild = failureOf(withContext(executor, withContext(executor, (*own)->join())));
        failures.push_back(co_await std::move(jobJoinInGrandchild));
    });
    context.poll();
    // One identical message per attempt, four in all.
    EXPECT_EQ(failures, std::vector<std::string>(4, "A task cannot wait for its own end"));
    EXPECT_TRUE(context.stopped());
    scope->cancel();  // ends a join that waits for itself
    context.poll();
}

TEST(TaskScopeFailures, TasksFailingTogetherPrintWholeLines) {
    ThreadPool pool("failing", 8);
    auto scope = TaskScope::create(pool.executor());
    auto go = std::make_shared<Gate>();
    // 400 tasks on 8 threads failing at once with 200-byte messages make overlapping writes
    // likely, so a line written in pieces would show up as a mismatch.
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
    // getline splits on newlines; every piece must be one whole message.
    for (std::string line; std::getline(printed, line); ++lines) {
        ASSERT_EQ(line, "Task failed: runtime::IllegalStateException: " + message);
    }
    EXPECT_EQ(lines, 400);
}

#ifndef NDEBUG
TEST(ShutDownOrder, APoolDestroyedUnderARunningTaskIsReported) {
    // The pool is destroyed at the end of the block with its one task still parked, so the report
    // is printed then.
    testing::internal::CaptureStderr();
    {
        ThreadPool pool("io", 1);
        auto scope = TaskScope::create(pool.executor());
        scope->launch(awaitCancellation());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Thread pool io destroyed while in use: 1 tasks, 0 sockets still open\n");
}
#endif

// The pool goes first, while a task holds the mutex and another waits for it:
// destroying the parked frames unlocks, and the mutex outlives the pool.
TEST(AsyncMutexShutDown, AGuardReleasedWhileThePoolDestroysParkedTasksDoesNotCrash) {
    // Declared outside the block so the mutex outlives the pool; the reset at the end drops the
    // last reference held here.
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
        // Blocks until the first task holds the lock, so the second launch below must wait for it.
        runBlocking(holding->wait());
        scope->launch([mutex]() -> Task<void> { co_await mutex->lock(); });
        boost::asio::post(pool, [] {});  // the waiter parks before the pool stops
        // Stops and joins without ending the tasks: the parked frames are destroyed with the pool,
        // and the first task's guard releases the mutex then.
        pool.stop();
        pool.join();
    }
    mutex.reset();
}

}  // namespace
}  // namespace runtime
