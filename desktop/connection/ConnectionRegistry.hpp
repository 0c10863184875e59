#pragma once
/// The registry of live phone connections of every route, and the stream of
/// its size.
///
///   ConnectionRegistry registry;
///   registry.add(connection);                    // a newer connection with that id replaces the older
///   auto onClose = registry.closeFunction(connection->controllerId());
///   onClose(*connection);                        // removes it, unless a newer one took its place
///   co_await registry.count().observe([](std::int32_t count) { show(count); });
///
/// Updates are compare-and-set loops on one `ObservableValue`: no lock, and
/// every reader sees a complete map. Observers see the maps in the order
/// stored, intermediate ones possibly skipped, never the same map twice in a
/// row. Thread-safety: every member is safe from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/connection/ConnectionMap.hpp"
#include "desktop/connection/ConnectionScopes.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "runtime/ObservableValue.hpp"
#include "runtime/Task.hpp"

/// The number of live connections: each observer receives the current count
/// at once, then the size of every map the registry delivers (so a connection
/// replaced under its id delivers the same count again).
class ConnectionCount {
public:
    explicit ConnectionCount(runtime::ReadOnlyObservable<ConnectionMap> connections)
        : connections_(std::move(connections)) {}

    /// Delivers counts to `onCount` until the calling task is cancelled. The
    /// task holds what it needs: this object may be a temporary.
    template <typename F>
    runtime::Task<void> observe(F onCount) const {
        return observeSizes(connections_, std::move(onCount));
    }

private:
    template <typename F>
    static runtime::Task<void> observeSizes(runtime::ReadOnlyObservable<ConnectionMap> connections,
                                                      F onCount) {
        auto deliverSize = [onCount = std::move(onCount)](const ConnectionMap& map) mutable {
            onCount(static_cast<std::int32_t>(map.size()));
        };
        auto observing = connections.observe(std::move(deliverSize));
        co_await std::move(observing);
    }

    runtime::ReadOnlyObservable<ConnectionMap> connections_;
};

class ConnectionRegistry {
public:
    ConnectionRegistry() : connections_(ConnectionMap()) {}
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    /// Puts `connection` under its controller id. An older connection with
    /// that id is replaced in place and neither closed nor told.
    void add(std::shared_ptr<PhoneConnection> connection);
    /// The last step of the program's shut-down: cancels and joins the scope
    /// of every connection ever added that is still alive (one added later is
    /// cancelled at once). Keep the registry alive until it returns.
    runtime::Task<void> endConnections() { return scopes_.endAll(); }
    /// Removes the entry for `controllerId`; nothing is delivered when there is none.
    void remove(std::string_view controllerId);
    /// Removes the entry for `controllerId` only while it holds `connection`
    /// itself, in one atomic update: an older connection never removes a newer one.
    void removeIfCurrent(std::string_view controllerId, const PhoneConnection& connection);
    /// The connection under `controllerId` in the current map, or null.
    std::shared_ptr<PhoneConnection> get(std::string_view controllerId) const;

    /// The close function for a connection registered under `controllerId`:
    /// `removeIfCurrent` on this registry's map, which it shares, so it stays
    /// valid however long the connection outlives the registry object.
    CloseFunction closeFunction(std::string controllerId) const;

    runtime::ReadOnlyObservable<ConnectionMap> connections() const { return connections_.readOnly(); }
    ConnectionCount count() const { return ConnectionCount(connections_.readOnly()); }

private:
    runtime::ObservableValue<ConnectionMap> connections_;
    ConnectionScopes scopes_;
};
