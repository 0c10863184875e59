/*
 * Tests the in-memory bus through its C functions. The bus is process-wide, so the fixture resets
 * it after giving each test a connected client with one added target. calls() then shows only the
 * test's own calls, and no failure or hook leaks between tests. The fixture frees both handles at
 * the end and checks that none stay live. Recorder is the callback's user data and collects what
 * each delivery saw under its own mutex.
 */
#include "platform/vigem/MemoryBus.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::platform::vigem::memory_bus {
namespace {

using namespace std::chrono_literals;

struct Received {
    VigemClient* client;
    VigemTarget* target;
    std::uint8_t large;
    std::uint8_t small;
    std::uint8_t led;
    // Lets a test check that delivery ran on the bus thread.
    std::thread::id thread;
};

/// What a callback saw; the callback's user data points here.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Received> received;

    // Static, with the C callback signature. The last argument is the Recorder passed at
    // registration.
    static void callback(VigemClient* client, VigemTarget* target, std::uint8_t large, std::uint8_t small, std::uint8_t led,
                         void* self) {
        auto* recorder = static_cast<Recorder*>(self);
        {
            std::lock_guard lock{recorder->mutex};
            recorder->received.push_back({client, target, large, small, led, std::this_thread::get_id()});
        }
        recorder->changed.notify_all();
    }

    std::vector<Received> snapshot() {
        std::lock_guard lock{mutex};
        return received;
    }

    bool awaitAtLeast(std::size_t count) {
        std::unique_lock lock{mutex};
        // Gives up after five seconds and returns false, so a missing delivery fails the test
        // instead of hanging it.
        return changed.wait_for(lock, 5s, [&] { return received.size() >= count; });
    }
};

/// A connected client with one added target; everything freed at the end.
class MemoryBusTest : public testing::Test {
protected:
    MemoryBusTest() {
        client = vigem_alloc();
        EXPECT_EQ(vigem_connect(client), VIGEM_RESULT_SUCCESS);
        target = vigem_target_x360_alloc();
        EXPECT_EQ(vigem_target_add(client, target), VIGEM_RESULT_SUCCESS);
        // Drops the setup calls from the record.
        reset();
    }

    ~MemoryBusTest() override {
        // Clears failures, the hook and any flood first. The frees below are checked through
        // liveTargets and liveClients, so a test must free any extra handles it made.
        reset();
        vigem_target_free(target);
        vigem_free(client);
        EXPECT_EQ(liveTargets(), 0u);
        EXPECT_EQ(liveClients(), 0u);
    }

    VigemClient* client;
    VigemTarget* target;
    Recorder recorder;
};

TEST_F(MemoryBusTest, RecordsEveryCallWithItsArguments) {
    ASSERT_EQ(vigem_target_x360_register_notification(client, target, &Recorder::callback, &recorder), VIGEM_RESULT_SUCCESS);
    ASSERT_EQ(vigem_target_x360_update(client, target, {.buttons = 0x8400, .rightTrigger = 255, .leftThumbY = -32768}),
              VIGEM_RESULT_SUCCESS);
    vigem_target_x360_unregister_notification(target);
    ASSERT_EQ(vigem_target_remove(client, target), VIGEM_RESULT_SUCCESS);
    vigem_disconnect(client);

    const std::vector<Call> all = calls();
    // The setup calls were cleared, so exactly these five remain.
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].operation, Operation::registerNotification);
    EXPECT_EQ(all[0].client, client);
    EXPECT_EQ(all[0].target, target);
    EXPECT_EQ(all[0].callback, &Recorder::callback);
    EXPECT_EQ(all[0].userData, &recorder);
    EXPECT_EQ(all[1].operation, Operation::update);
    EXPECT_EQ(all[1].report.buttons, 0x8400);
    EXPECT_EQ(all[1].report.rightTrigger, 255);
    EXPECT_EQ(all[1].report.leftThumbY, -32768);
    EXPECT_EQ(all[2].operation, Operation::unregisterNotification);
    EXPECT_EQ(all[3].operation, Operation::targetRemove);
    EXPECT_EQ(all[4].operation, Operation::disconnect);
    EXPECT_EQ(calls(Operation::update).size(), 1u);
}

TEST_F(MemoryBusTest, FailsTheCallsItIsToldToFail) {
    const VigemResult code = 0xE0000008;
    VigemTarget* second = vigem_target_x360_alloc();
    failWith(Operation::targetAdd, code);
    // The failure returns before second is added, so freeing it is all that is left to do.
    EXPECT_EQ(vigem_target_add(client, second), code);
    vigem_target_free(second);

    failWith(Operation::update, code);
    failWith(Operation::registerNotification, code);
    failWith(Operation::targetRemove, code);
    failWith(Operation::connect, code);
    EXPECT_EQ(vigem_target_x360_update(client, target, {}), code);
    EXPECT_EQ(vigem_target_x360_register_notification(client, target, &Recorder::callback, &recorder), code);
    EXPECT_EQ(vigem_target_remove(client, target), code);
    // A failed connect also marks the client disconnected. The fixture's frees do not check the
    // connection.
    EXPECT_EQ(vigem_connect(client), code);

    failWith(Operation::alloc, code);
    failWith(Operation::targetAlloc, code);
    EXPECT_EQ(vigem_alloc(), nullptr);
    EXPECT_EQ(vigem_target_x360_alloc(), nullptr);
    // Both allocations return null while the record keeps the configured code.
    EXPECT_EQ(calls(Operation::alloc).at(0).result, code);
}

TEST_F(MemoryBusTest, WithoutAConnectedClientAddingFindsNoBus) {
    VigemClient* other = vigem_alloc();
    failWith(Operation::connect, VIGEM_RESULT_BUS_NOT_FOUND);
    EXPECT_EQ(vigem_connect(other), VIGEM_RESULT_BUS_NOT_FOUND);
    VigemTarget* pad = vigem_target_x360_alloc();
    // Only connect was told to fail, so adding reaches the check for an unconnected client.
    EXPECT_EQ(vigem_target_add(other, pad), VIGEM_RESULT_BUS_NOT_FOUND);
    EXPECT_EQ(vigem_target_add(client, target), VIGEM_RESULT_WRONG_STATE) << "added already";
    vigem_target_free(pad);
    vigem_free(other);
}

TEST_F(MemoryBusTest, DeliversNotificationsOnItsOwnThreadToTheCurrentCallback) {
    notify(target, 1, 1, 1);  // nobody registered yet: dropped
    // drain returns even though the notification was dropped, since dropped ones count as handled.
    drain();
    ASSERT_EQ(vigem_target_x360_register_notification(client, target, &Recorder::callback, &recorder), VIGEM_RESULT_SUCCESS);
    notify(target, 0xFF, 0x40, 2);
    drain();
    vigem_target_x360_unregister_notification(target);
    notify(target, 3, 3, 3);
    // This one is dropped because unregistering cleared the callback.
    drain();

    const std::vector<Received> received = recorder.snapshot();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].client, client);
    EXPECT_EQ(received[0].target, target);
    EXPECT_EQ(received[0].large, 0xFF);
    EXPECT_EQ(received[0].small, 0x40);
    EXPECT_EQ(received[0].led, 2);
    // Delivery ran on the bus thread, not on the test's thread.
    EXPECT_NE(received[0].thread, std::this_thread::get_id());
}

TEST_F(MemoryBusTest, RemoveWaitsForACallbackInProgressAndIsRefusedInsideOne) {
    struct Context {
        VigemClient* client;
        std::latch entered{1};
        std::latch release{1};
        bool finished = false;
        VigemResult removeInside = 0;
    } context{client};
    auto blocking = [](VigemClient* client, VigemTarget* target, std::uint8_t, std::uint8_t, std::uint8_t, void* data) {
        auto* c = static_cast<Context*>(data);
        // Runs on the bus thread, so the bus refuses to wait for this very callback.
        c->removeInside = vigem_target_remove(client, target);
        // removeInside is written before counting down, so the main thread can read it after
        // entered.wait.
        c->entered.count_down();
        c->release.wait();
        c->finished = true;
    };
    ASSERT_EQ(vigem_target_x360_register_notification(client, target, blocking, &context), VIGEM_RESULT_SUCCESS);
    notify(target, 0, 0, 0);
    context.entered.wait();
    EXPECT_EQ(context.removeInside, VIGEM_RESULT_WOULD_DEADLOCK);

    std::latch removing{1};
    // This remove must wait for the blocked callback. finished is set before the bus marks the
    // callback done under its lock, so the check after remove sees it.
    std::thread remover([&] {
        removing.count_down();
        EXPECT_EQ(vigem_target_remove(client, target), VIGEM_RESULT_SUCCESS);
        EXPECT_TRUE(context.finished);
    });
    // This only shows the thread has started, not that remove is already waiting. The checks hold
    // either way, because the callback stays in flight until release.
    removing.wait();
    context.release.count_down();
    remover.join();
}

TEST_F(MemoryBusTest, FloodReachesEveryRegisteredTargetUntilStopped) {
    VigemTarget* second = vigem_target_x360_alloc();
    ASSERT_EQ(vigem_target_add(client, second), VIGEM_RESULT_SUCCESS);
    Recorder other;
    ASSERT_EQ(vigem_target_x360_register_notification(client, target, &Recorder::callback, &recorder), VIGEM_RESULT_SUCCESS);
    ASSERT_EQ(vigem_target_x360_register_notification(client, second, &Recorder::callback, &other), VIGEM_RESULT_SUCCESS);
    startFlood(9, 8, 7);
    // Three deliveries to each target show that the flood repeats.
    EXPECT_TRUE(recorder.awaitAtLeast(3));
    EXPECT_TRUE(other.awaitAtLeast(3));
    stopFlood();
    // Once remove returns, no callback for second is running or will start, so the count taken
    // next stays fixed.
    ASSERT_EQ(vigem_target_remove(client, second), VIGEM_RESULT_SUCCESS);
    const std::size_t afterRemoval = other.snapshot().size();
    // second is no longer added, so this notification is dropped.
    notify(second, 1, 1, 1);
    drain();
    EXPECT_EQ(other.snapshot().size(), afterRemoval);
    // The last delivery to second came from the flood.
    EXPECT_EQ(other.snapshot().back().led, 7);
    // Freed here because the fixture checks that no target stays live.
    vigem_target_free(second);
}

}  // namespace
}  // namespace kestrova::platform::vigem::memory_bus
