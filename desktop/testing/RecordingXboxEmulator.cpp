/*
 * Stands in for the controller back end: each hook appends a line to one call log under a single
 * mutex, and each append wakes every waiter. Controllers hold only their id, updates also keep
 * every state per id, and ids in the failing set make creates throw.
 */
#include "desktop/testing/RecordingXboxEmulator.hpp"

#include <thread>

#include "runtime/Errors.hpp"

using com::kestrova::common::core::ControllerState;

void RecordingXboxEmulator::failCreate(const std::string& controllerId) {
    std::lock_guard lock(mutex_);
    failing_.insert(controllerId);
}

void RecordingXboxEmulator::allowCreate(const std::string& controllerId) {
    std::lock_guard lock(mutex_);
    failing_.erase(controllerId);
}

RecordingXboxEmulator::Calls RecordingXboxEmulator::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<ControllerState> RecordingXboxEmulator::states(std::string_view controllerId) const {
    std::lock_guard lock(mutex_);
    auto found = states_.find(controllerId);
    // An unknown id gives an empty list; the map's transparent comparator looks up a string_view
    // without building a string.
    return found == states_.end() ? std::vector<ControllerState>() : found->second;
}

bool RecordingXboxEmulator::waitUntil(const std::function<bool(const Calls&)>& done,
                                      std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first and again on each notify from log, so a log that already
    // matches returns true at once.
    return changed_.wait_for(lock, limit, [&] { return done(calls_); });
}

bool RecordingXboxEmulator::waitForCalls(const Calls& expected, std::chrono::milliseconds limit) const {
    return waitUntil([&](const Calls& calls) { return calls == expected; }, limit);
}

bool RecordingXboxEmulator::waitForController(std::string_view controllerId, std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every millisecond instead of waiting on changed_, which only log notifies.
    while (!hasController(controllerId)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

RecordedController RecordingXboxEmulator::createController(const std::string& controllerId,
                                                           const std::shared_ptr<runtime::TaskScope>&) {
    {
        std::lock_guard lock(mutex_);
        // Throws before anything is logged, so a refused create leaves no "create" entry.
        if (failing_.contains(controllerId)) {
            throw runtime::IllegalStateException("vigem_target_add error: 3758096385");
        }
    }
    log("create " + controllerId);
    return {controllerId};
}

void RecordingXboxEmulator::updateController(const RecordedController& data, const ControllerState& state) {
    {
        std::lock_guard lock(mutex_);
        // The state is stored before the "update" entry, so a waiter that sees the entry also
        // finds the state.
        states_[data.controllerId].push_back(state);
    }
    log("update " + data.controllerId);
}

void RecordingXboxEmulator::removeController(RecordedController& data) { log("remove " + data.controllerId); }

void RecordingXboxEmulator::closeDriverConnection() { log("close"); }

void RecordingXboxEmulator::log(std::string call) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    // Notified after the lock is released, so woken waiters can take it straight away.
    changed_.notify_all();
}
