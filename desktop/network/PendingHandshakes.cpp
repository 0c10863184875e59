/*
 * Keeps waiting handshakes in a map keyed by rising tickets, so the first entry is always the
 * oldest and is the one evicted past the limit.
 */
#include "desktop/network/PendingHandshakes.hpp"

PendingHandshakes::Ticket PendingHandshakes::enter(std::function<void()> close) {
    std::function<void()> closeOldest;
    Ticket ticket = 0;
    {
        std::lock_guard lock(mutex_);
        ticket = next_++;
        waiting_.emplace(ticket, std::move(close));
        if (waiting_.size() > limit_) {
            auto oldest = waiting_.begin();
            closeOldest = std::move(oldest->second);
            waiting_.erase(oldest);
        }
    }
    // Runs the evicted close function after the lock is released, so a close that calls leave
    // cannot deadlock on the mutex.
    if (closeOldest) closeOldest();
    return ticket;
}

void PendingHandshakes::leave(Ticket ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(ticket);
}

std::size_t PendingHandshakes::size() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}
