/*
 * Tests of ConnectionRegistry over RecordingPhoneConnection objects on a two-thread pool. They
 * check that a replaced entry keeps its place, that a close function removes an entry only while
 * it is still that connection, and that a close function and the observable both work after the
 * registry object is gone. They also check which maps reach a count observer, and that ending the
 * connections cancels and joins every scope that is still alive.
 */
#include "desktop/connection/ConnectionRegistry.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "desktop/testing/RecordingPhoneConnection.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/TaskScope.hpp"
#include "runtime/ThreadPool.hpp"

namespace {

class ConnectionRegistryTest : public ::testing::Test {
protected:
    // Each call makes a new object, so two connections with the same id are still told apart by
    // pointer, as the registry compares them.
    std::shared_ptr<PhoneConnection> connection(std::string controllerId) {
        return std::make_shared<RecordingPhoneConnection>(std::move(controllerId), pool.executor());
    }

    // Keeps the map's iteration order, so the tests can check where each entry sits.
    static std::vector<std::string> ids(const ConnectionMap& map) {
        std::vector<std::string> ids;
        for (const auto& entry : map) ids.push_back(entry.controllerId);
        return ids;
    }

    // The connections build their strands from this pool's executor, which must belong to a thread
    // pool.
    runtime::ThreadPool pool{"connections", 2};
    ConnectionRegistry registry;
};

TEST_F(ConnectionRegistryTest, AReplacedEntryKeepsItsPlace) {
    auto a = connection("a"), b = connection("b"), newerA = connection("a");
    registry.add(a);
    registry.add(b);
    registry.add(newerA);
    // The third add finds "a" already present and puts newerA in its slot, so the order stays a,
    // b.
    auto map = registry.connections().value();
    EXPECT_EQ(ids(*map), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(registry.get("a"), newerA);
    EXPECT_EQ(registry.get("b"), b);
    EXPECT_EQ(registry.get("c"), nullptr);

    registry.remove("a");
    EXPECT_EQ(ids(*registry.connections().value()), (std::vector<std::string>{"b"}));
}

TEST_F(ConnectionRegistryTest, AnOlderConnectionNeverRemovesANewerOne) {
    auto a = connection("x"), b = connection("x");
    // Both functions are made for the same id; each removes the entry only when it is called with
    // the connection that entry holds.
    auto closeA = registry.closeFunction("x"), closeB = registry.closeFunction("x");
    registry.add(a);
    registry.add(b);

    // b has replaced a by now, so this call leaves the entry alone.
    closeA(*a);
    EXPECT_EQ(registry.get("x"), b);

    closeB(*b);
    EXPECT_EQ(registry.get("x"), nullptr);
    closeB(*b);  // both read loops of one connection call it
    EXPECT_TRUE(registry.connections().value()->empty());
}

TEST_F(ConnectionRegistryTest, TheCloseFunctionOutlivesTheRegistryObject) {
    auto a = connection("a");
    CloseFunction closeA;
    // shortLived is destroyed when the lambda returns, yet the close function it made still
    // empties the map it published.
    runtime::ReadOnlyObservable<ConnectionMap> connections = [&] {
        ConnectionRegistry shortLived;
        shortLived.add(a);
        closeA = shortLived.closeFunction("a");
        return shortLived.connections();
    }();
    closeA(*a);
    EXPECT_TRUE(connections.value()->empty());
}

// Observers run on a local io_context stepped with poll(), so every map
// stored between two polls is the one the observer sees.
TEST_F(ConnectionRegistryTest, CountObserversGetTheCurrentCountFirstThenEverySizeDelivered) {
    boost::asio::io_context context;
    auto scope = runtime::TaskScope::create(context.get_executor());
    auto counts = std::make_shared<std::vector<std::int32_t>>();
    // The first poll delivers the current count, 0, before anything is added.
    scope->launch(registry.count().observe([counts](std::int32_t count) { counts->push_back(count); }));
    context.poll();
    EXPECT_EQ(*counts, std::vector<std::int32_t>{0});

    auto a = connection("a");
    registry.add(a);
    context.poll();
    registry.add(connection("a"));  // a replacement: a new map of the same size
    context.poll();
    registry.remove("b");  // absent: nothing new
    context.poll();
    registry.add(connection("b"));
    context.poll();
    registry.closeFunction("a")(*a);  // no longer the entry: nothing new
    context.poll();
    // Trace: 0 at first, 1 after adding a, 1 again for the same-size replacement map, nothing for
    // the absent remove, 2 after b, and nothing for the stale close.
    EXPECT_EQ(*counts, (std::vector<std::int32_t>{0, 1, 1, 2}));

    // The observer must be cancelled and run to its end before the local io_context is destroyed.
    scope->cancel();
    context.run();
}

TEST_F(ConnectionRegistryTest, EndingTheConnectionsCancelsAndJoinsEveryScopeStillAlive) {
    auto a = connection("a"), b = connection("b");
    registry.add(a);
    registry.add(b);
    registry.remove("b");  // out of the registry, but its tasks still run
    // Each scope holds a task that only ends on cancellation, so it cannot be joined unless it is
    // cancelled first.
    for (const auto& c : {a, b}) c->scope()->launch(runtime::awaitCancellation());
    registry.add(connection("gone"));  // nothing left of it to end

    // Returns only once every scope that is still alive has been cancelled and joined.
    runtime::runBlocking(registry.endConnections());
    EXPECT_TRUE(a->scope()->isCancelled());
    EXPECT_TRUE(b->scope()->isCancelled());

    auto late = connection("late");
    registry.add(late);  // after the end: cancelled at once
    EXPECT_TRUE(late->scope()->isCancelled());
}

}  // namespace
