#pragma once
/// The feedback that waits for a connection's sender: only the newest frame,
/// and whether a sender is scheduled to take it.
///
///   if (slot.put(std::move(frame))) scope->launch(sender());     // no sender was scheduled
///   while (auto frame = slot.take()) co_await send(std::move(*frame));  // the sender; idle once it ends
///   if (slot.release()) scope->launch(sender());                 // a send failed and a frame waits
///
/// Feedback is a state: a newer frame replaces one not yet taken, so a
/// connection holds one waiting frame and one sender however fast
/// notifications come. Thread-safety: every member is safe from any thread.

#include <mutex>
#include <optional>

#include "runtime/ByteBuffer.hpp"

class FeedbackSlot {
public:
    /// Keeps `frame` in place of any frame not yet taken. True when no sender
    /// is scheduled: the caller schedules one now.
    [[nodiscard]] bool put(runtime::ByteBuffer frame);

    /// The newest frame; or nothing, and the sender is idle from then on.
    std::optional<runtime::ByteBuffer> take();

    /// The sender ended without emptying the slot (an error ended it). True
    /// when a frame waits: the slot stays scheduled and the caller schedules a
    /// new sender now. Otherwise the next `put` schedules one.
    [[nodiscard]] bool release();

private:
    std::mutex mutex_;
    std::optional<runtime::ByteBuffer> newest_;
    bool scheduled_ = false;
};
