/*
 * Tests VigemDriver against the in-memory bus. That bus records calls, can fail a chosen
 * operation, fires notifications and runs a hook on each call. The tests check error messages,
 * call order and delivery, and the fixture checks afterwards that no client or target is still
 * live.
 */
#include "desktop/windows/VigemDriver.hpp"

#include "platform/vigem/MemoryBus.hpp"
#include "runtime/Errors.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace kestrova::platform::vigem;
using memory_bus::Operation;
using runtime::IllegalStateException;

struct Notified {
    std::uint8_t large;
    std::uint8_t small;
    std::uint8_t led;
    bool operator==(const Notified&) const = default;
};

/// Notifications a handler received, kept for the test thread to look at.
struct Inbox {
    // The handler runs on the bus's thread while the test reads, so both sides take this lock;
    // snapshot copies the list under it.
    std::mutex mutex;
    std::vector<Notified> received;

    NotificationRoute::Handler handler() {
        return [this](std::uint8_t large, std::uint8_t small, std::uint8_t led) {
            std::lock_guard lock{mutex};
            received.push_back({large, small, led});
        };
    }
    std::vector<Notified> snapshot() {
        std::lock_guard lock{mutex};
        return received;
    }
};

std::vector<Operation> operations() {
    std::vector<Operation> all;
    for (const memory_bus::Call& call : memory_bus::calls()) all.push_back(call.operation);
    return all;
}

// Returns the IllegalStateException's message, an empty string when it has none, or (no error)
// when body returns; other exceptions pass through.
std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const IllegalStateException& error) {
        return error.message().value_or("");
    }
    return "(no error)";
}

/// Every test starts with a fresh record and must leave no handle behind.
class VigemDriverTest : public testing::Test {
protected:
    VigemDriverTest() { memory_bus::reset(); }
    ~VigemDriverTest() override {
        // Runs after every test body, including one that an ASSERT ended early.
        memory_bus::reset();
        EXPECT_EQ(memory_bus::liveClients(), 0u);
        EXPECT_EQ(memory_bus::liveTargets(), 0u);
    }
};

TEST_F(VigemDriverTest, MissingBusIsNoErrorAndTheClientIsStillClosed) {
    memory_bus::failWith(Operation::connect, VIGEM_RESULT_BUS_NOT_FOUND);
    VigemDriver driver;
    EXPECT_FALSE(driver.isAvailable());
    // Without a bus the target is still allocated; add then fails and the target is freed, as the
    // recorded calls below show, and close still disconnects and frees the client.
    EXPECT_EQ(messageOf([&] { driver.plugIn([](auto, auto, auto) {}); }), "vigem_target_add error: 3758096385");
    driver.close();
    EXPECT_EQ(operations(), (std::vector{Operation::alloc, Operation::connect, Operation::targetAlloc, Operation::targetAdd,
                                         Operation::targetFree, Operation::disconnect, Operation::free}));
}

TEST_F(VigemDriverTest, ConstructionErrorsCarryTheCodeAndLeakNothing) {
    memory_bus::failWith(Operation::connect, 0xE0000008);
    // The fixture's destructor then finds no live client, so a failed connect frees its client.
    EXPECT_EQ(messageOf([] { VigemDriver driver; }), "vigem_connect error: 3758096392");
    memory_bus::failWith(Operation::alloc, VIGEM_RESULT_OUT_OF_RESOURCES);
    EXPECT_EQ(messageOf([] { VigemDriver driver; }), "vigem_alloc");
}

TEST_F(VigemDriverTest, PlugInAddsThenRegistersItsRoute) {
    VigemDriver driver;
    ASSERT_TRUE(driver.isAvailable());
    const ControllerData pad = driver.plugIn([](auto, auto, auto) {});
    const auto add = memory_bus::calls(Operation::targetAdd).at(0);
    const auto registration = memory_bus::calls(Operation::registerNotification).at(0);
    EXPECT_EQ(add.target, pad.target);
    EXPECT_EQ(registration.client, add.client);
    EXPECT_EQ(registration.target, pad.target);
    // The route's address is the user data the bus hands back to the callback.
    EXPECT_EQ(registration.userData, pad.notificationData.get());
    driver.unplug(pad);
    driver.close();
}

TEST_F(VigemDriverTest, FailedRegistrationUnplugsAndFreesThePad) {
    VigemDriver driver;
    memory_bus::failWith(Operation::registerNotification, 0xE0000042);
    EXPECT_EQ(messageOf([&] { driver.plugIn([](auto, auto, auto) {}); }),
              "vigem_target_x360_register_notification error: 3758096450");
    // One remove and one free: the target is taken off the bus before it is freed.
    EXPECT_EQ(memory_bus::calls(Operation::targetRemove).size(), 1u);
    EXPECT_EQ(memory_bus::calls(Operation::targetFree).size(), 1u);
    driver.close();
}

TEST_F(VigemDriverTest, UpdateSubmitsTheReportAndIgnoresFailures) {
    VigemDriver driver;
    const ControllerData pad = driver.plugIn([](auto, auto, auto) {});
    driver.update(pad, {.buttons = 0x8400, .rightTrigger = 0xFF, .leftThumbY = -32768});
    memory_bus::failWith(Operation::update, VIGEM_RESULT_DEVICE_ERROR);
    // This update fails on the bus yet raises nothing, and it is still recorded, giving two calls.
    driver.update(pad, {});
    const auto updates = memory_bus::calls(Operation::update);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].target, pad.target);
    EXPECT_EQ(updates[0].report.buttons, 0x8400);
    EXPECT_EQ(updates[0].report.rightTrigger, 0xFF);
    EXPECT_EQ(updates[0].report.leftThumbY, -32768);
    driver.unplug(pad);
    driver.close();
}

TEST_F(VigemDriverTest, NotificationsReachTheHandlerUntilUnplugged) {
    VigemDriver driver;
    Inbox inbox;
    const ControllerData pad = driver.plugIn(inbox.handler());
    memory_bus::notify(pad.target, 0xFF, 0x40, 1);
    memory_bus::notify(pad.target, 0xFF, 0x40, 1);
    memory_bus::drain();
    EXPECT_EQ(inbox.snapshot(), (std::vector<Notified>{{0xFF, 0x40, 1}, {0xFF, 0x40, 1}})) << "repeats are passed on";

    // A throwing handler must not take down the bus's thread; deliver swallows the error and the
    // test goes on to unplug both pads.
    const ControllerData throwing = driver.plugIn([](auto, auto, auto) { throw std::runtime_error("lost"); });
    memory_bus::notify(throwing.target, 1, 2, 3);
    memory_bus::drain();  // the handler's error stays on the bus's thread
    driver.unplug(throwing);
    driver.unplug(pad);
    driver.close();
}

TEST_F(VigemDriverTest, UnplugUnregistersReleasesRemovesAndFreesInThatOrder) {
    VigemDriver driver;
    Inbox inbox;
    const ControllerData pad = driver.plugIn(inbox.handler());
    const memory_bus::Call registration = memory_bus::calls(Operation::registerNotification).at(0);
    // A notification that the bus is still delivering at each step.
    std::vector<std::pair<Operation, std::size_t>> seen;
    // The hook fires the registered callback directly at each bus call that unplug makes, then
    // records how many notifications the inbox holds by then.
    memory_bus::onCall([&](const memory_bus::Call& call) {
        registration.callback(registration.client, pad.target, 9, 9, 9, registration.userData);
        seen.push_back({call.operation, inbox.snapshot().size()});
    });
    driver.unplug(pad);
    memory_bus::onCall(nullptr);
    // The count reaches 1 at unregistration, because the route is not yet released, and stays 1 at
    // removal and freeing; the callback still dereferences the route at those steps, so the route
    // must still be alive.
    EXPECT_EQ(seen, (std::vector<std::pair<Operation, std::size_t>>{
                        {Operation::unregisterNotification, 1}, {Operation::targetRemove, 1}, {Operation::targetFree, 1}}));
    driver.close();
}

TEST_F(VigemDriverTest, NotificationsFiredWhilePadsComeAndGoNeverReachAFreedHandler) {
    struct PadState {
        int deliveries = 0;  // written by the bus's thread only
        std::atomic<bool> reached{false};
    };
    VigemDriver driver;
    // Keeps notifications coming from the bus's thread while pads are plugged in and unplugged.
    memory_bus::startFlood(0x80, 0x40, 0);
    // 100 rounds of three pads each, 300 pads in all, each unplugged soon after its first
    // delivery.
    for (int round = 0; round < 100; ++round) {
        std::vector<std::pair<ControllerData, PadState*>> pads;
        for (int i = 0; i < 3; ++i) {
            auto* state = new PadState;
            pads.push_back({driver.plugIn([state](auto, auto, auto) {
                                ++state->deliveries;
                                state->reached.store(true);
                            }),
                            state});
        }
        for (auto& [pad, state] : pads) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!state->reached.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            ASSERT_TRUE(state->reached.load());
            // Once unplug returns the route is released, so no later delivery may run this handler
            // and touch state.
            driver.unplug(pad);
            EXPECT_GT(state->deliveries, 0);
            delete state;  // a delivery after unplug would now touch freed memory
        }
    }
    memory_bus::stopFlood();
    driver.close();
}

}  // namespace
