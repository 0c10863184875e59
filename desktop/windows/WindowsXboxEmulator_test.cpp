/*
 * Runs the emulator against the in-memory bus and checks what the bus recorded: connection
 * failures, the reports that states become, the feedback frames that notifications become, and the
 * order of calls on unplug and shutdown. Each test starts from a reset bus. After the emulator is
 * shut down, the test expects nothing left on the bus. The registry is an observable value that
 * the test sets, and the emulator follows it on its own tasks, so most checks wait with
 * eventually.
 */
#include "desktop/windows/WindowsXboxEmulator.hpp"

#include "desktop/windows/BusTestSupport.hpp"
#include "desktop/testing/RecordingPhoneConnection.hpp"
#include "platform/vigem/MemoryBus.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

using namespace kestrova::platform::vigem;
using com::marvolde::common::utils::AppCoroutineDispatchers;
using memory_bus::Operation;
using Frames = std::vector<std::vector<std::uint8_t>>;

using bus_test::count;

/// The emulator on the in-memory bus, following a registry the test sets.
class WindowsXboxEmulatorTest : public testing::Test {
protected:
    WindowsXboxEmulatorTest() { memory_bus::reset(); }

    ~WindowsXboxEmulatorTest() override {
        // Shutting down first releases the pads and the client, so the leftover check does not
        // flag them.
        shutDown();
        bus_test::resetAndExpectNothingLeft();
    }

    void start() {
        emulator = std::make_shared<WindowsXboxEmulator>(dispatchers);
        emulator->setConnections(registry.readOnly());
    }

    void shutDown() {
        // Tests may shut down early, so the destructor's call must then do nothing.
        if (!emulator) return;
        emulator->scope()->cancel();
        // The scope is cancelled and joined before the emulator is dropped.
        runtime::runBlocking(emulator->scope()->join());
        emulator.reset();
    }

    std::shared_ptr<RecordingPhoneConnection> connection(std::string controllerId) {
        return std::make_shared<RecordingPhoneConnection>(std::move(controllerId), io.executor());
    }

    void connect(std::initializer_list<std::shared_ptr<PhoneConnection>> connections) {
        ConnectionMap map;
        // with returns a new map, so the result is reassigned each time.
        for (const auto& c : connections) map = map.with(c);
        registry.set(map);
    }

    /// Feeds the payload until the controller of `controllerId` takes it (the
    /// registry's pass runs on its own task); returns the report that the bus got.
    XUSB_REPORT applied(const std::string& controllerId, std::array<std::uint8_t, 12> payload) {
        // The count is taken before feeding, so an update from an earlier call cannot satisfy the
        // wait.
        const std::size_t before = count(Operation::update);
        EXPECT_TRUE(eventually([&] {
            runtime::ByteBuffer data(std::vector<std::uint8_t>(payload.begin(), payload.end()));
            // The payload is fed again on each try, because the pad may not be plugged in yet when
            // the first one arrives.
            emulator->onReceive(controllerId, data);
            return count(Operation::update) > before;
        }));
        return memory_bus::calls(Operation::update).back().report;
    }

    /// The target of the n-th pad plugged in.
    static VigemTarget* target(std::size_t n) { return memory_bus::calls(Operation::targetAdd).at(n).target; }

    /// Frames that reached `connection` once the bus's queued notifications were handled.
    static Frames framesOf(const std::shared_ptr<RecordingPhoneConnection>& connection) {
        // Queued notifications are handled first, then the connection's sends are awaited, so
        // every frame is recorded before it is read.
        memory_bus::drain();
        runtime::runBlocking(connection->scope()->join());
        return connection->sentFrames();
    }

    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    runtime::ObservableValue<ConnectionMap> registry{ConnectionMap()};
    std::shared_ptr<WindowsXboxEmulator> emulator;
};

TEST_F(WindowsXboxEmulatorTest, MissingBusIsNoErrorAndShutDownStillClosesTheClient) {
    // Bus-not-found only makes the emulator unavailable and raises no error.
    memory_bus::failWith(Operation::connect, VIGEM_RESULT_BUS_NOT_FOUND);
    start();
    EXPECT_FALSE(emulator->isAvailable());
    shutDown();
    const auto calls = memory_bus::calls();
    ASSERT_GE(calls.size(), 2u);
    // Even with no connected bus, shutdown still ends with disconnect and then free.
    EXPECT_EQ(calls[calls.size() - 2].operation, Operation::disconnect);
    EXPECT_EQ(calls.back().operation, Operation::free);
}

TEST_F(WindowsXboxEmulatorTest, AnotherConnectCodeIsAnError) {
    memory_bus::failWith(Operation::connect, 0xE0000008);
    try {
        start();
        FAIL() << "no error";
    } catch (const runtime::IllegalStateException& error) {
        // The code appears in decimal: 0xE0000008 is 3758096392.
        EXPECT_EQ(error.message(), "vigem_connect error: 3758096392");
    }
}

TEST_F(WindowsXboxEmulatorTest, StatesReachThePadAsReports) {
    start();
    EXPECT_TRUE(emulator->isAvailable());
    connect({connection("a")});

    // The payload is little-endian, so bytes 0x00 and 0x84 make 0x8400, which is y (0x8000) plus
    // guide (0x0400). The rest of the 12 bytes are zero.
    EXPECT_EQ(applied("a", {0x00, 0x84}).buttons, 0x8400) << "guide and y";
    // 0xFFFF with bit 11 (0x0800) cleared gives 0xF7FF.
    EXPECT_EQ(applied("a", {0xFF, 0xFF}).buttons, 0xF7FF) << "every button; bit 11 carries none";

    // leftThumbY -32768, rightTrigger 0xFF (-1 in the state)
    const XUSB_REPORT report = applied("a", {0, 0, 0x01, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0x7F, 0x7F, 0xFF});
    std::array<std::uint8_t, 12> bytes;
    // The raw bytes are compared. The triggers 0x7F and 0xFF move from the payload's end to just
    // after the buttons, while the four thumb values keep their bytes and order.
    std::memcpy(bytes.data(), &report, bytes.size());
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 12>{0, 0, 0x7F, 0xFF, 0x01, 0x00, 0x00, 0x80, 0xFE, 0xFF, 0xFF, 0x7F}));
    EXPECT_EQ(memory_bus::calls(Operation::update).back().target, target(0));
}

TEST_F(WindowsXboxEmulatorTest, NotificationBecomesAFeedbackFrameOnThatPhonesConnection) {
    start();
    auto a = connection("a");
    auto b = connection("b");
    connect({a, b});
    // Both pads must be registered before target(0) can be notified.
    ASSERT_TRUE(eventually([] { return count(Operation::registerNotification) == 2; }));

    memory_bus::notify(target(0), 0xFF, 0x40, 1);
    // notify passes 0xFF, 0x40 and 1, and the frame ends 0x40, 0xFF, 0x01.
    EXPECT_EQ(framesOf(a), (Frames{{0x08, 0x00, 0x01, 0x03, 0x02, 0x40, 0xFF, 0x01}}));
    EXPECT_TRUE(framesOf(b).empty());

    // The phone reconnects under the same id: feedback follows the new connection.
    auto again = connection("a");
    // The test expects the first pad to stay plugged in, with its feedback routed by id to the new
    // connection.
    connect({again, b});
    memory_bus::notify(target(0), 0, 0, 1);
    EXPECT_EQ(framesOf(again), (Frames{{0x08, 0x00, 0x01, 0x03, 0x02, 0x00, 0x00, 0x01}}));
    // The old connection keeps only its first frame.
    EXPECT_EQ(framesOf(a).size(), 1u);
}

TEST_F(WindowsXboxEmulatorTest, NothingIsSentForAnIdTheRegistryNoLongerHolds) {
    start();
    auto a = connection("a");
    connect({a});
    ASSERT_TRUE(eventually([] { return count(Operation::registerNotification) == 1; }));
    // The registration is copied so its callback can be invoked by hand, as the bus would.
    const memory_bus::Call registration = memory_bus::calls(Operation::registerNotification).at(0);

    // A notification still on its way while the pad is unplugged: the registry
    // has dropped the phone, the route is not released yet.
    std::mutex mutex;
    std::condition_variable unplugged;
    bool done = false;
    memory_bus::onCall([&](const memory_bus::Call& call) {
        if (call.operation == Operation::unregisterNotification) {
            // A notification is fired the moment the route starts to be released, after the
            // registry has already dropped the phone.
            registration.callback(registration.client, registration.target, 0xFF, 0xFF, 0, registration.userData);
        }
        // Freeing the target marks the end of the unplug.
        if (call.operation == Operation::targetFree) {
            std::lock_guard lock{mutex};
            done = true;
            unplugged.notify_all();
        }
    });
    registry.set(ConnectionMap());
    std::unique_lock lock{mutex};
    ASSERT_TRUE(unplugged.wait_for(lock, std::chrono::seconds(5), [&] { return done; }));
    lock.unlock();
    // The id lookup finds nothing, so no frame is sent.
    EXPECT_TRUE(framesOf(a).empty());
}

TEST_F(WindowsXboxEmulatorTest, LeavingPadsAreUnpluggedInOrderAndShutDownClosesLast) {
    start();
    connect({connection("a")});
    ASSERT_TRUE(eventually([] { return count(Operation::registerNotification) == 1; }));
    registry.set(ConnectionMap());
    // Dropping the phone must free its pad before shutdown, so the order below shows unplug and
    // close separately.
    ASSERT_TRUE(eventually([] { return count(Operation::targetFree) == 1; }));
    shutDown();

    std::vector<Operation> operations;
    for (const auto& call : memory_bus::calls()) operations.push_back(call.operation);
    // The notification is unregistered before the target is removed and freed, and disconnect and
    // free come last.
    EXPECT_EQ(operations, (std::vector{Operation::alloc, Operation::connect, Operation::targetAlloc, Operation::targetAdd,
                                       Operation::registerNotification,
                                       Operation::unregisterNotification, Operation::targetRemove, Operation::targetFree,
                                       Operation::disconnect, Operation::free}));
}

// Notifications keep coming for every registered pad while phones come and
// go; the sanitizer builds catch a route used after it was freed or a race.
TEST_F(WindowsXboxEmulatorTest, NotificationsWhileControllersComeAndGo) {
    start();
    std::vector<std::shared_ptr<RecordingPhoneConnection>> phones;
    for (const char* id : {"a", "b", "c", "d"}) phones.push_back(connection(id));
    // The flood keeps notifying every registered pad until it is stopped.
    memory_bus::startFlood(0x10, 0x20, 0);
    for (int round = 0; round < 50; ++round) {
        const std::size_t plugged = count(Operation::registerNotification);
        // Each round pairs neighbouring phones, so one leaves and one arrives. For example, round
        // 0 is {a, b} and round 1 is {b, c}.
        connect({phones[round % 4], phones[(round + 1) % 4]});
        ASSERT_TRUE(eventually([&] { return count(Operation::registerNotification) > plugged; }));
        std::this_thread::yield();
    }
    connect({});
    // Every pad added must be freed before the flood stops.
    ASSERT_TRUE(eventually([] { return count(Operation::targetFree) == count(Operation::targetAdd); }));
    memory_bus::stopFlood();
    shutDown();
    std::size_t frames = 0;
    for (const auto& phone : phones) frames += framesOf(phone).size();
    // At least one notification must have become a frame.
    EXPECT_GT(frames, 0u);
}

}  // namespace
