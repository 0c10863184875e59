#include "desktop/emulator/XboxEmulator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>

#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/RecordingPhoneConnection.hpp"
#include "desktop/testing/RecordingXboxEmulator.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

using com::kestrova::common::core::ControllerState;
using com::marvolde::common::utils::AppCoroutineDispatchers;
using Calls = RecordingXboxEmulator::Calls;

namespace {

class XboxEmulatorTest : public ::testing::Test {
protected:
    void TearDown() override { shutDown(); }

    void shutDown() {
        if (shutDown_) return;
        shutDown_ = true;
        emulator->scope()->cancel();
        runtime::runBlocking(emulator->scope()->join());
    }

    std::shared_ptr<PhoneConnection> connection(std::string controllerId) {
        return std::make_shared<RecordingPhoneConnection>(std::move(controllerId), io.executor());
    }

    static ConnectionMap mapOf(std::initializer_list<std::shared_ptr<PhoneConnection>> connections) {
        ConnectionMap map;
        for (const auto& connection : connections) map = map.with(connection);
        return map;
    }

    /// Waits until the log is `expected` followed by nothing.
    bool callsBecome(const Calls& expected) { return emulator->waitForCalls(expected); }

    runtime::ThreadPool io{"io", 4};
    runtime::ThreadPool workers{"default", 2};
    AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
    std::shared_ptr<RecordingXboxEmulator> emulator = std::make_shared<RecordingXboxEmulator>(dispatchers);
    runtime::ObservableValue<ConnectionMap> registry{ConnectionMap()};

private:
    bool shutDown_ = false;
};

runtime::ByteBuffer payload(std::initializer_list<std::uint8_t> bytes) { return runtime::ByteBuffer(bytes); }

TEST_F(XboxEmulatorTest, FollowsTheRegistryCreatingBeforeRemoving) {
    auto a = connection("a"), b = connection("b"), c = connection("c"), d = connection("d"), e = connection("e");
    struct Step {
        ConnectionMap map;
        Calls newCalls;
    };
    const Step steps[] = {
        {mapOf({}), {}},
        {mapOf({a}), {"create a"}},
        {mapOf({a, b}), {"create b"}},
        {mapOf({b, c}), {"create c", "remove a"}},
        {mapOf({connection("b"), c}), {}},  // a new connection object under a known id
        {mapOf({b, c, d, e}), {"create d", "create e"}},
        {mapOf({c}), {"remove b", "remove d", "remove e"}},  // in the order of the map before
    };
    emulator->setConnections(registry.readOnly());
    Calls expected;
    for (const auto& step : steps) {
        registry.set(step.map);
        expected.insert(expected.end(), step.newCalls.begin(), step.newCalls.end());
        ASSERT_TRUE(callsBecome(expected)) << "after " << step.map.size() << " connections";
    }

    for (auto id : {"b", "c"}) {
        auto state = payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        emulator->onReceive(id, state);
    }
    expected.push_back("update c");  // b's controller is gone: nothing happens
    EXPECT_EQ(emulator->calls(), expected);

    shutDown();
    expected.insert(expected.end(), {"remove c", "close"});
    EXPECT_EQ(emulator->calls(), expected);
}

TEST_F(XboxEmulatorTest, AppliesEachStateToTheControllerOfItsId) {
    emulator->setConnections(registry.readOnly());
    registry.set(mapOf({connection("a")}));
    ASSERT_TRUE(emulator->waitForController("a"));

    auto pressed = payload({0x81, 0x10, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x01, 0xEE});
    emulator->onReceive("a", pressed);
    EXPECT_EQ(pressed.remaining(), 1u) << "bytes after the state are the caller's";
    auto unknown = payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    emulator->onReceive("zz", unknown);
    EXPECT_EQ(unknown.remaining(), 12u);
    auto tooShort = payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_THROW(emulator->onReceive("a", tooShort), runtime::EndOfDataException);

    ControllerState expected;
    expected.up = expected.rightThumb = expected.a = true;
    expected.leftThumbX = -32768;
    expected.leftThumbY = 32767;
    expected.rightThumbX = -1;
    expected.leftTrigger = -1;
    expected.rightTrigger = 1;
    EXPECT_EQ(emulator->states("a"), std::vector<ControllerState>{expected});
    EXPECT_EQ(emulator->calls(), (Calls{"create a", "update a"}));
}

TEST_F(XboxEmulatorTest, AFailedCreateIsSkippedAndTriedAgainWithTheNextMap) {
    emulator->failCreate("a");
    emulator->setConnections(registry.readOnly());
    auto a = connection("a"), b = connection("b");
    registry.set(mapOf({a, b}));
    ASSERT_TRUE(callsBecome({"create b"}));
    auto state = payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    emulator->onReceive("a", state);  // no controller: nothing

    emulator->allowCreate("a");
    registry.set(mapOf({a, b, connection("c")}));
    ASSERT_TRUE(callsBecome({"create b", "create a", "create c"}));
    shutDown();
    EXPECT_EQ(emulator->calls(), (Calls{"create b", "create a", "create c", "remove a", "remove b", "remove c", "close"}));
}

// Emulators whose every create fails report together: each report stays one whole line.
TEST_F(XboxEmulatorTest, FailuresReportedTogetherAreWholeLines) {
    constexpr int emulatorCount = 4;
    constexpr int phoneCount = 200;
    ConnectionMap map;
    for (int phone = 0; phone < phoneCount; ++phone) map = map.with(connection("p" + std::to_string(phone)));
    map = map.with(connection("last"));  // created once every failure before it is reported
    std::vector<std::shared_ptr<RecordingXboxEmulator>> emulators;
    std::vector<std::unique_ptr<runtime::ObservableValue<ConnectionMap>>> registries;
    for (int i = 0; i < emulatorCount; ++i) {
        emulators.push_back(std::make_shared<RecordingXboxEmulator>(dispatchers));
        for (int phone = 0; phone < phoneCount; ++phone) emulators.back()->failCreate("p" + std::to_string(phone));
        registries.push_back(std::make_unique<runtime::ObservableValue<ConnectionMap>>(ConnectionMap()));
        emulators.back()->setConnections(registries.back()->readOnly());
    }

    testing::internal::CaptureStderr();
    for (auto& registry : registries) registry->set(map);
    for (auto& emulator : emulators) EXPECT_TRUE(emulator->waitForController("last"));
    std::istringstream reported(testing::internal::GetCapturedStderr());

    const std::regex whole("Could not plug in the virtual controller of p[0-9]+: vigem_target_add error: 3758096385");
    int lines = 0;
    std::vector<std::string> broken;
    for (std::string line; std::getline(reported, line); ++lines) {
        if (!std::regex_match(line, whole)) broken.push_back(line);
    }
    EXPECT_TRUE(broken.empty()) << broken.size() << " broken lines, the first: " << broken.front();
    EXPECT_EQ(lines, emulatorCount * phoneCount);
    for (auto& emulator : emulators) {
        emulator->scope()->cancel();
        runtime::runBlocking(emulator->scope()->join());
    }
}

TEST_F(XboxEmulatorTest, WithoutControllersTheCleanUpOnlyClosesTheDriver) {
    emulator->setConnections(registry.readOnly());
    shutDown();
    EXPECT_EQ(emulator->calls(), Calls{"close"});
}

// Many threads feed one controller while the registry drops it: once its
// removal is logged, no update of it may follow.
TEST_F(XboxEmulatorTest, NoUpdateRunsOnAControllerWhoseRemovalHasBegun) {
    emulator->setConnections(registry.readOnly());
    registry.set(mapOf({connection("a")}));
    ASSERT_TRUE(emulator->waitForController("a"));

    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int i = 0; i < 4; ++i) {
        feeders.emplace_back([&] {
            while (!stop) {
                auto state = payload({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                emulator->onReceive("a", state);
            }
        });
    }
    ASSERT_TRUE(emulator->waitUntil([](const Calls& calls) { return calls.size() > 100; }));
    registry.set(ConnectionMap());
    bool removed = emulator->waitUntil([](const Calls& calls) { return calls.back() == "remove a"; });
    stop = true;
    for (auto& feeder : feeders) feeder.join();
    ASSERT_TRUE(removed);
    EXPECT_EQ(emulator->calls().back(), "remove a");
}

TEST_F(XboxEmulatorTest, FeedbackIsSentInTheConnectionsOwnScope) {
    auto live = std::make_shared<RecordingPhoneConnection>("a", io.executor());
    XboxEmulator::sendFeedback(live, payload({8, 0, 1, 3, 2, 0x40, 0xFF, 1}));
    runtime::runBlocking(live->scope()->join());
    EXPECT_EQ(live->sentFrames(), (std::vector<std::vector<std::uint8_t>>{{8, 0, 1, 3, 2, 0x40, 0xFF, 1}}));

    auto ended = std::make_shared<RecordingPhoneConnection>("b", io.executor());
    ended->scope()->cancel();
    EXPECT_NO_THROW(XboxEmulator::sendFeedback(ended, payload({8, 0, 1, 3, 2, 0, 0, 0})));
    runtime::runBlocking(ended->scope()->join());
    EXPECT_TRUE(ended->sentFrames().empty());
}

TEST_F(XboxEmulatorTest, FeedbackNeverRunsTheSendOnTheCallersThread) {
    // One thread: a send that did not run inline cannot have run before the call returns.
    runtime::ThreadPool single("single", 1);
    auto live = std::make_shared<RecordingPhoneConnection>("a", single.executor());
    // Called from the connection's own pool, where a spawn would start inline.
    auto sentDuringCall = runtime::runBlocking(runtime::withContext(
        single.executor(), [](std::shared_ptr<RecordingPhoneConnection> live) -> runtime::Task<std::size_t> {
            XboxEmulator::sendFeedback(live, payload({8, 0, 1, 3, 2, 0, 0, 0}));
            co_return live->sentFrames().size();
        }(live)));
    runtime::runBlocking(live->scope()->join());
    EXPECT_EQ(sentDuringCall, 0u);
    EXPECT_EQ(live->sentFrames().size(), 1u);
}

/// A feedback frame carrying `index` in two of its payload bytes.
runtime::ByteBuffer numberedFrame(int index) {
    return payload({8, 0, 1, 3, 2, static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8), 0});
}

std::vector<int> indicesOf(const std::vector<std::vector<std::uint8_t>>& frames) {
    std::vector<int> indices;
    for (const auto& frame : frames) indices.push_back(frame.at(5) | frame.at(6) << 8);
    return indices;
}

// A game sets rumble far faster than a phone reads: while one send waits for
// the phone, later notifications only replace the frame that waits.
TEST_F(XboxEmulatorTest, ABurstOfFeedbackHoldsOneWaitingFrameAndTheNewestIsSentNext) {
    auto phone = std::make_shared<RecordingPhoneConnection>("a", io.executor(), RecordingPhoneConnection::Sends::held);
    XboxEmulator::sendFeedback(phone, numberedFrame(0));
    ASSERT_TRUE(eventually([&] { return phone->sentFrames().size() == 1; }));
    for (int i = 1; i <= 1000; ++i) XboxEmulator::sendFeedback(phone, numberedFrame(i));
    phone->release();
    runtime::runBlocking(phone->scope()->join());
    EXPECT_EQ(indicesOf(phone->sentFrames()), (std::vector{0, 1000}));

    // Idle again: the next notification is sent on its own.
    XboxEmulator::sendFeedback(phone, numberedFrame(1001));
    runtime::runBlocking(phone->scope()->join());
    EXPECT_EQ(indicesOf(phone->sentFrames()), (std::vector{0, 1000, 1001}));
}

/// A phone whose send of frame 0 waits until the test makes it fail.
std::shared_ptr<RecordingPhoneConnection> phoneSendingFrameZero(const runtime::Executor& io) {
    auto phone = std::make_shared<RecordingPhoneConnection>("a", io, RecordingPhoneConnection::Sends::held);
    XboxEmulator::sendFeedback(phone, numberedFrame(0));
    EXPECT_TRUE(eventually([&] { return phone->sentFrames().size() == 1; }));
    return phone;
}

// An error ends the sender that met it; the slot must not stay marked as
// served, or no later feedback would ever reach the phone.
TEST_F(XboxEmulatorTest, AFailedSendLeavesTheNextNotificationToANewSender) {
    auto phone = phoneSendingFrameZero(io.executor());
    testing::internal::CaptureStderr();  // the failed task's line
    phone->failHeldSend();
    runtime::runBlocking(phone->scope()->join());
    XboxEmulator::sendFeedback(phone, numberedFrame(1));
    runtime::runBlocking(phone->scope()->join());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(indicesOf(phone->sentFrames()), (std::vector{0, 1}));
}

// A frame handed over while the send before it fails finds a sender scheduled
// and starts none: it must still go out with no later notification, as a
// game's last "rumble off" may be the last it sends.
TEST_F(XboxEmulatorTest, AFrameHandedOverDuringAFailedSendStillReachesThePhone) {
    auto phone = phoneSendingFrameZero(io.executor());
    XboxEmulator::sendFeedback(phone, numberedFrame(1));
    testing::internal::CaptureStderr();  // the failed task's line
    phone->failHeldSend();
    runtime::runBlocking(phone->scope()->join());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(indicesOf(phone->sentFrames()), (std::vector{0, 1}));
}

thread_local bool notifying = false;

/// Counts the sends that ran inside a notification call on the same thread.
class InlineSendDetector final : public PhoneConnection {
public:
    explicit InlineSendDetector(const runtime::Executor& io) : PhoneConnection("a", io) {}
    using PhoneConnection::strand;

    runtime::Task<void> send(runtime::ByteBuffer) override {
        if (notifying) ++inline_;
        co_return;
    }
    int inlineSends() const { return inline_.load(); }

private:
    std::atomic<int> inline_{0};
};

// The notifying thread may belong to the connection's own pool, run on the
// connection's strand or even in a task of its scope: the send still waits
// for a later turn of the pool.
TEST_F(XboxEmulatorTest, FeedbackFromThePoolsOwnThreadsIsNeverSentInsideTheCall) {
    auto phone = std::make_shared<InlineSendDetector>(io.executor());
    std::promise<void> returned;
    const auto notify = [&] {
        notifying = true;
        XboxEmulator::sendFeedback(phone, numberedFrame(0));
        notifying = false;
        returned.set_value();
    };
    const std::vector<std::function<void()>> notifiers{
        [&] { boost::asio::post(io.executor(), notify); },
        [&] { boost::asio::post(phone->strand(), notify); },
        [&] {
            phone->scope()->launch([&]() -> runtime::Task<void> {
                notify();
                co_return;
            });
        },
    };
    for (int round = 0; round < 100; ++round) {
        for (const auto& notifier : notifiers) {
            returned = std::promise<void>();
            notifier();
            returned.get_future().wait();
            runtime::runBlocking(phone->scope()->join());
        }
    }
    EXPECT_EQ(phone->inlineSends(), 0);
}

TEST_F(XboxEmulatorTest, ConnectionsFlowIsAnErrorUntilSet) {
    try {
        emulator->connectionsFlow();
        FAIL() << "no error";
    } catch (const runtime::IllegalStateException& error) {
        EXPECT_NE(std::string(error.what()).find("connectionsFlow"), std::string::npos);
    }
    emulator->setConnections(registry.readOnly());
    registry.set(mapOf({connection("a")}));
    EXPECT_EQ(emulator->connectionsFlow().value()->size(), 1u);
}

}  // namespace
