#include "desktop/connection/ConnectionRegistry.hpp"

namespace {

// Compares objects by address, so an older connection's close leaves a newer connection under the
// same id in place.
void removeIfCurrent(runtime::ObservableValue<ConnectionMap>& connections, std::string_view controllerId,
                     const PhoneConnection& connection) {
    connections.update([&](const ConnectionMap& current) {
        auto present = current.find(controllerId);
        return present.get() == &connection ? current.without(controllerId) : current;
    });
}

}  // namespace

void ConnectionRegistry::add(std::shared_ptr<PhoneConnection> connection) {
    // The connection is tracked for shut-down before it is published in the map.
    scopes_.track(connection);
    // Returning an unchanged map is not an issue here, since with() always stores the new object.
    connections_.update([&](const ConnectionMap& current) { return current.with(connection); });
}

void ConnectionRegistry::remove(std::string_view controllerId) {
    connections_.update([&](const ConnectionMap& current) { return current.without(controllerId); });
}

void ConnectionRegistry::removeIfCurrent(std::string_view controllerId, const PhoneConnection& connection) {
    ::removeIfCurrent(connections_, controllerId, connection);
}

std::shared_ptr<PhoneConnection> ConnectionRegistry::get(std::string_view controllerId) const {
    return connections_.value()->find(controllerId);
}

CloseFunction ConnectionRegistry::closeFunction(std::string controllerId) const {
    // Captures a copy of connections_ that shares its map, so removals reach the registry's
    // observers. mutable is needed because removeIfCurrent updates that copy.
    return [connections = connections_, controllerId = std::move(controllerId)](const PhoneConnection& connection) mutable {
        ::removeIfCurrent(connections, controllerId, connection);
    };
}
