#pragma once
/// One immutable map of the registry of live connections: controller id to
/// connection, in the order in which the ids were first added.
///
///   auto next = current.with(connection);       // replaces in place, or appends
///   auto later = next.without("0a1b2c3d4e5f6071");
///   for (const auto& entry : later) use(entry.controllerId, entry.connection);
///
/// Every change builds a new map. Two maps are equal when they hold the same
/// ids in the same order, each with the same connection object.
/// Thread-safety: an immutable value, read from any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/connection/PhoneConnection.hpp"

class ConnectionMap {
public:
    struct Entry {
        std::string controllerId;
        std::shared_ptr<PhoneConnection> connection;

        bool operator==(const Entry&) const = default;
    };

    ConnectionMap() = default;

    /// A copy with `connection` under its controller id; an entry already
    /// present for that id is replaced and keeps its place.
    ConnectionMap with(std::shared_ptr<PhoneConnection> connection) const;
    /// A copy without the entry for `controllerId` (equal to this map when there is none).
    ConnectionMap without(std::string_view controllerId) const;

    /// The connection under `controllerId`, or null.
    std::shared_ptr<PhoneConnection> find(std::string_view controllerId) const;

    std::size_t size() const noexcept { return entries_.size(); }
    bool empty() const noexcept { return entries_.empty(); }
    auto begin() const noexcept { return entries_.begin(); }
    auto end() const noexcept { return entries_.end(); }

    bool operator==(const ConnectionMap&) const = default;

private:
    std::vector<Entry> entries_;
};
