/*
 * Builds each new map from a copy of the current one, looking entries up by a linear search on the
 * controller id.
 */
#include "desktop/connection/ConnectionMap.hpp"

#include <algorithm>

namespace {

auto hasId(std::string_view controllerId) {
    return [controllerId](const ConnectionMap::Entry& entry) { return entry.controllerId == controllerId; };
}

}  // namespace

ConnectionMap ConnectionMap::with(std::shared_ptr<PhoneConnection> connection) const {
    ConnectionMap next(*this);
    // Only the first entry with the id is touched; with() never adds a duplicate.
    auto found = std::ranges::find_if(next.entries_, hasId(connection->controllerId()));
    if (found != next.entries_.end()) {
        found->connection = std::move(connection);
    } else {
        // The id is copied before the connection is moved into the entry, so it is never read
        // through a moved-from pointer.
        auto controllerId = connection->controllerId();
        next.entries_.push_back({std::move(controllerId), std::move(connection)});
    }
    return next;
}

ConnectionMap ConnectionMap::without(std::string_view controllerId) const {
    ConnectionMap next(*this);
    // When no entry has the id, nothing is erased and the copy equals this map.
    std::erase_if(next.entries_, hasId(controllerId));
    return next;
}

std::shared_ptr<PhoneConnection> ConnectionMap::find(std::string_view controllerId) const {
    auto found = std::ranges::find_if(entries_, hasId(controllerId));
    return found == entries_.end() ? nullptr : found->connection;
}
