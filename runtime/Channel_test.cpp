/*
 * Tests Channel and ChannelStream on one io_context driven by hand with run or poll, with tasks
 * launched through a TaskScope on that context. The fixture's collectInto launches a task that
 * appends every value it collects to received. Between them the tests cover sends from a foreign
 * thread, ordering, closing with and without an error, cancellation of a parked receiver and
 * callbacks that await.
 */
#include "runtime/Channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "runtime/Errors.hpp"
#include "runtime/TaskScope.hpp"

namespace runtime {
namespace {

class ChannelTest : public ::testing::Test {
protected:
    boost::asio::io_context context;
    std::shared_ptr<TaskScope> scope = TaskScope::create(context.get_executor());
    Channel<int> channel;
    std::vector<int> received;

    Job collectInto() {
        // The channel copy shares the fixture channel's state. received is captured by reference
        // because the fixture lives until the test ends.
        return scope->launch([channel = channel, &received = received]() -> Task<void> {
            auto collecting = channel.stream().collect([&received](int value) { received.push_back(value); });
            co_await std::move(collecting);
        });
    }
};

TEST_F(ChannelTest, EveryValueFromAForeignThreadArrivesInOrderAndTheCloseEndsTheStream) {
    constexpr int count = 20'000;
    auto job = collectInto();
    // Sends from a thread outside any executor while run() is working on the main thread.
    std::thread sender([channel = channel] {
        for (int i = 0; i < count; ++i) channel.send(i);
        channel.close();
    });
    context.run();  // the parked collector holds the context's work until the close ends it
    sender.join();
    EXPECT_TRUE(job.isCompleted());
    ASSERT_EQ(received.size(), std::size_t{count});
    // ASSERT stops at the first value out of order instead of reporting thousands of failures.
    for (int i = 0; i < count; ++i) ASSERT_EQ(received[i], i);
}

TEST_F(ChannelTest, SendNeverWaitsForAReceiverAndNothingSentIsMerged) {
    for (int value : {1, 1, 2, 2, 2}) EXPECT_TRUE(channel.send(value));
    channel.close();
    EXPECT_FALSE(channel.send(3));  // after the close nothing is queued
    collectInto();
    // poll runs only the handlers that are ready. A stopped context shows that the collector took
    // all five values, saw the close and ended.
    context.poll();
    EXPECT_TRUE(context.stopped());
    EXPECT_EQ(received, (std::vector<int>{1, 1, 2, 2, 2}));
}

TEST_F(ChannelTest, CancellationReachesAWaitingReceiverAndTakesNothing) {
    bool cancelled = false;
    auto job = scope->launch([channel = channel, &cancelled]() -> Task<void> {
        try {
            co_await channel.receive();
        } catch (const CancellationException&) {
            cancelled = true;
        }
    });
    context.poll();
    ASSERT_FALSE(job.isCompleted());  // parked in receive
    // The cancel reaches the receiver at the next poll, while it is parked.
    job.cancel();
    context.poll();
    EXPECT_TRUE(cancelled);
    // 7 arrives at the new collector, which shows the cancelled receive took nothing from the
    // channel.
    channel.send(7);
    collectInto();
    channel.close();
    context.restart();  // it ran out of work when the receiver ended
    context.poll();
    EXPECT_EQ(received, std::vector<int>{7});
}

TEST_F(ChannelTest, ACloseWithAnErrorRaisesItAfterTheQueuedValues) {
    channel.send(1);
    // The error is raised only after the queued 1 has been delivered.
    channel.close(std::make_exception_ptr(IoException("Device went away")));
    std::string failure;
    scope->launch([channel = channel, &received = received, &failure]() -> Task<void> {
        try {
            auto collecting = channel.stream().collect([&received](int value) { received.push_back(value); });
            co_await std::move(collecting);
        } catch (const IoException& e) {
            failure = e.what();
        }
    });
    context.poll();
    EXPECT_EQ(received, std::vector<int>{1});
    EXPECT_EQ(failure, "Device went away");
}

TEST_F(ChannelTest, AnAsynchronousCallbackEndsBeforeTheNextValueIsDelivered) {
    Channel<int> release;
    std::vector<std::string> steps;
    // release acts as a gate: each callback waits for one value from it before it ends.
    scope->launch([channel = channel, release, &steps]() -> Task<void> {
        auto collecting = channel.stream().collect([release, &steps](int value) -> Task<void> {
            steps.push_back("begin " + std::to_string(value));
            co_await release.receive();
            steps.push_back("end " + std::to_string(value));
        });
        co_await std::move(collecting);
    });
    channel.send(1);
    channel.send(2);
    context.poll();
    // The callback for 1 is parked on release, so 2 is not delivered yet.
    EXPECT_EQ(steps, (std::vector<std::string>{"begin 1"}));
    release.send(0);
    context.poll();
    // One release lets 1 end, and only then does 2 begin.
    EXPECT_EQ(steps, (std::vector<std::string>{"begin 1", "end 1", "begin 2"}));
    release.send(0);
    channel.close();
    context.poll();
    EXPECT_EQ(steps, (std::vector<std::string>{"begin 1", "end 1", "begin 2", "end 2"}));
    // After the close and the last release no task is left, so the context stops.
    EXPECT_TRUE(context.stopped());
}

}  // namespace
}  // namespace runtime
