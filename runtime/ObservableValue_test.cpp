/*
 * Tests observing an ObservableValue on a hand-stepped io_context, and compare-and-set updates
 * from eight threads at once.
 */
#include "runtime/ObservableValue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "runtime/TaskScope.hpp"

namespace runtime {
namespace {

TEST(ObservableValue, AnObserverSeesTheCurrentValueFirstThenEachChangeButNeverTheSameValueTwiceInARow) {
    boost::asio::io_context context;
    auto scope = TaskScope::create(context.get_executor());
    ObservableValue<int> value(7);
    std::vector<int> seen;
    scope->launch([view = value.readOnly(), &seen]() -> Task<void> {
        auto observing = view.observe([&seen](int v) { seen.push_back(v); });
        co_await std::move(observing);
    });
    context.poll();
    EXPECT_EQ(seen, std::vector<int>{7});
    // Setting 7 again and 1 twice adds nothing: the observer compares each value with the last one
    // it delivered, so only 1 and 2 arrive.
    for (int v : {7, 1, 1, 2}) {
        value.set(v);
        context.poll();
    }
    EXPECT_EQ(seen, (std::vector<int>{7, 1, 2}));
    // Changes between two turns of the observer reach it as the latest value only.
    for (int v : {3, 4, 5}) value.set(v);
    context.poll();
    EXPECT_EQ(seen, (std::vector<int>{7, 1, 2, 5}));
    // Cancelling the scope ends the endless observe loop; run() then returns once no work remains,
    // leaving the context stopped.
    scope->cancel();
    context.run();
    EXPECT_TRUE(context.stopped());
}

TEST(ObservableValue, ConcurrentCompareAndSetUpdatesLoseNone) {
    ObservableValue<long> counter(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) counter.update([](long n) { return n + 1; });
        });
    }
    for (auto& thread : threads) thread.join();
    // 8 threads times 2000 increments: any lost update would leave the count below 16000.
    EXPECT_EQ(*counter.value(), 16000);
}

}  // namespace
}  // namespace runtime
