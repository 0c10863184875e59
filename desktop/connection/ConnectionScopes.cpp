#include "desktop/connection/ConnectionScopes.hpp"

#include <algorithm>

void ConnectionScopes::track(const std::shared_ptr<PhoneConnection>& connection) {
    bool ending = false;
    {
        std::lock_guard lock(mutex_);
        // Forget the ended ones now and then, so the list stays as long as the live ones.
        if (connections_.size() == connections_.capacity()) {
            std::erase_if(connections_, [](const auto& tracked) { return tracked.expired(); });
        }
        connections_.push_back(connection);
        ending = ending_;
    }
    if (ending) connection->scope()->cancel();
}

std::vector<std::shared_ptr<PhoneConnection>> ConnectionScopes::alive() {
    std::lock_guard lock(mutex_);
    ending_ = true;
    std::vector<std::shared_ptr<PhoneConnection>> live;
    for (const auto& connection : connections_) {
        if (auto locked = connection.lock()) live.push_back(std::move(locked));
    }
    connections_.clear();
    return live;
}

runtime::Task<void> ConnectionScopes::endAll() {
    // Connections tracked meanwhile are cancelled by `track` and found by the next round.
    for (auto live = alive(); !live.empty(); live = alive()) {
        for (const auto& connection : live) connection->scope()->cancel();
        for (const auto& connection : live) {
            auto joining = connection->scope()->join();
            co_await std::move(joining);
        }
    }
}
