#include "runtime/ObservableValue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/Cancellation.hpp"
#include "runtime/Gate.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/TaskScope.hpp"
#include "runtime/ThreadPool.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

TEST(ObservableValue, AnObserverSeesTheCurrentValueFirstAndNeverTheSameValueTwiceInARow) {
    ThreadPool pool("io", 2);
    auto scope = TaskScope::create(pool.executor());
    ObservableValue<int> value(7);
    auto seen = std::make_shared<std::vector<int>>();
    auto sawFinal = std::make_shared<Gate>();
    auto observer = scope->launch([](ReadOnlyObservable<int> view, auto seen, auto sawFinal) -> Task<void> {
        co_await view.observe([&](int v) {
            seen->push_back(v);
            if (v == 3) sawFinal->open();
        });
    }(value.readOnly(), seen, sawFinal));
    runBlocking([](ObservableValue<int>& value, auto sawFinal) -> Task<void> {
        co_await delay(10ms);
        for (int v : {7, 7, 1, 1, 2, 2, 2, 3}) {
            value.set(v);
            co_await delay(1ms);
        }
        co_await sawFinal->wait();
    }(value, sawFinal));
    scope->cancel();
    runBlocking(scope->join());
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->front(), 7);
    EXPECT_EQ(seen->back(), 3);
    for (std::size_t i = 1; i < seen->size(); ++i) EXPECT_NE((*seen)[i], (*seen)[i - 1]);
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
    EXPECT_EQ(*counter.value(), 16000);
}

}  // namespace
}  // namespace runtime
