#pragma once
/// A virtual-controller back end for tests: it plugs in nothing and logs
/// every call, so a test can check what reached the controllers and in which
/// order.
///
///   auto emulator = std::make_shared<RecordingXboxEmulator>(dispatchers);
///   emulator->setConnections(registry.connections());
///   registry.add(connection);
///   ASSERT_TRUE(emulator->waitForCalls({"create 0a1b2c3d4e5f6071"}));
///   emulator->onReceive("0a1b2c3d4e5f6071", payload);
///   EXPECT_EQ(emulator->states("0a1b2c3d4e5f6071").back().a, true);
///
/// Calls are logged as "create <id>", "update <id>", "remove <id>" and
/// "close". Thread-safety: every member is safe from any thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/emulator/XboxEmulator.hpp"

/// The per-controller data of the recording back end: just the id.
struct RecordedController {
    std::string controllerId;

    bool operator==(const RecordedController&) const = default;
    std::string toString() const { return "RecordedController(controllerId=" + controllerId + ")"; }
};

class RecordingXboxEmulator final : public BasicXboxEmulator<RecordedController> {
public:
    using Calls = std::vector<std::string>;

    explicit RecordingXboxEmulator(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers)
        : BasicXboxEmulator(dispatchers) {}

    /// Makes every `createController` for `controllerId` fail, until `allowCreate`.
    void failCreate(const std::string& controllerId);
    void allowCreate(const std::string& controllerId);

    Calls calls() const;
    /// The states applied to the controller of `controllerId`, in order.
    std::vector<com::kestrova::common::core::ControllerState> states(std::string_view controllerId) const;

    /// Waits until `done(calls())` holds; false when `limit` passed first.
    bool waitUntil(const std::function<bool(const Calls&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Waits until states for `controllerId` reach a controller (a controller
    /// is logged as created a moment before the emulator starts feeding it).
    bool waitForController(std::string_view controllerId,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    /// Waits until the log is exactly `expected`.
    bool waitForCalls(const Calls& expected, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

protected:
    RecordedController createController(const std::string& controllerId,
                                        const std::shared_ptr<runtime::TaskScope>& scope) override;
    void updateController(const RecordedController& data,
                          const com::kestrova::common::core::ControllerState& state) override;
    void removeController(RecordedController& data) override;
    void closeDriverConnection() override;

private:
    void log(std::string call);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Calls calls_;
    std::map<std::string, std::vector<com::kestrova::common::core::ControllerState>, std::less<>> states_;
    std::set<std::string> failing_;
};
