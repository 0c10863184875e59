#pragma once
/// The handshakes still waiting for their hello, at most `limit` of them: a
/// peer that connects and sends nothing must not hold descriptors and memory
/// for ever, nor lock other phones out.
///
///   PendingHandshakes pending(64);
///   auto ticket = pending.enter([socket] { socket.close(); });  // may close the oldest waiting one
///   auto hello = co_await readMessage(input, SequenceNumbers::with);
///   pending.leave(ticket);
///
/// Entering the one beyond `limit` runs the close function of the oldest
/// waiting handshake (outside the lock) and forgets it. Thread-safety: every
/// member is safe from any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class PendingHandshakes {
public:
    using Ticket = std::uint64_t;

    explicit PendingHandshakes(std::size_t limit) : limit_(limit) {}

    /// Enters a waiting handshake that `close` ends.
    Ticket enter(std::function<void()> close);
    /// The handshake has its hello, or has ended: it no longer waits.
    void leave(Ticket ticket);

    std::size_t size() const;

private:
    const std::size_t limit_;
    mutable std::mutex mutex_;
    Ticket next_ = 0;
    std::map<Ticket, std::function<void()>> waiting_;  // oldest first
};
