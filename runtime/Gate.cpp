/*
 * Backs a one-shot gate with shared State: open() sets the flag and takes every queued waiter
 * under the queue's mutex, then wakes them after unlocking, while wait() leaves it to the queue to
 * check that flag.
 */
#include "runtime/Gate.hpp"

#include "runtime/detail/WaitQueue.hpp"

namespace runtime {

struct Gate::State {
    detail::WaitQueue queue;
    bool open = false;  // guarded by queue.mutex
};

Gate::Gate() : state_(std::make_shared<State>()) {}

bool Gate::isOpen() const {
    std::lock_guard lock(state_->queue.mutex);
    return state_->open;
}

void Gate::open() {
    detail::WaitQueue::Woken woken;
    {
        std::lock_guard lock(state_->queue.mutex);
        if (state_->open) return;
        state_->open = true;
        woken = state_->queue.takeAll();
    }
    detail::WaitQueue::wake(std::move(woken));
}

namespace {

Task<void> waitOpen(std::shared_ptr<Gate::State> state) {
    // Aliasing pointer: the queue shares ownership of the whole State, so it outlives the Gate
    // while this wait runs.
    std::shared_ptr<detail::WaitQueue> queue(state, &state->queue);
    auto waiting = detail::WaitQueue::wait(std::move(queue), [state] { return state->open; });
    co_await std::move(waiting);
}

}  // namespace

Task<void> Gate::wait() { return waitOpen(state_); }

}  // namespace runtime
