#pragma once
/// A mutex for tasks: waiting for it holds no thread.
///
///   auto guard = co_await writeLock.lock();
///   output.write(frame);
///   co_await output.flush();   // frames of other tasks never interleave
///
/// Waiting is cancellable; waiters get the mutex in the order they asked.
/// A guard keeps the mutex's state alive and is bound to no executor: it may
/// unlock after the mutex object is gone, or while a pool destroys the
/// parked task that holds it. Thread-safety: safe from any task on any thread.

#include <memory>
#include <utility>

#include "runtime/Task.hpp"

namespace runtime {

namespace detail {
class WaitQueue;
}

class AsyncMutex {
public:
    struct State;

    /// Unlocks on destruction.
    class Guard {
    public:
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        std::shared_ptr<State> state_;
    };

    AsyncMutex();

    Task<Guard> lock();

private:
    std::shared_ptr<State> state_;
};

}  // namespace runtime
