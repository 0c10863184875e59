#pragma once
/// The scopes of the connections that may still run tasks, so that the
/// program can end them once its ordered shut-down is done: nothing else ever
/// cancels a connection's scope.
///
///   scopes.track(connection);          // when the connection is registered
///   // at the very end of the program:
///   co_await scopes.endAll();          // cancels and joins every live connection's scope
///
/// Only weak references are kept: a connection whose tasks and registry
/// entry are gone is gone. A connection tracked while or after `endAll` runs
/// is cancelled at once and joined by it. Thread-safety: every member is safe
/// from any thread.

#include <memory>
#include <mutex>
#include <vector>

#include "desktop/connection/PhoneConnection.hpp"
#include "runtime/Task.hpp"

class ConnectionScopes {
public:
    void track(const std::shared_ptr<PhoneConnection>& connection);

    /// Returns once no tracked connection is alive with tasks in its scope.
    runtime::Task<void> endAll();

private:
    /// The tracked connections still alive; forgets the others.
    std::vector<std::shared_ptr<PhoneConnection>> alive();

    std::mutex mutex_;
    std::vector<std::weak_ptr<PhoneConnection>> connections_;
    bool ending_ = false;
};
