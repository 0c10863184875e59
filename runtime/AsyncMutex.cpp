#include "runtime/AsyncMutex.hpp"

#include "runtime/detail/WaitQueue.hpp"

namespace runtime {

struct AsyncMutex::State {
    detail::WaitQueue queue;
    bool locked = false;  // guarded by queue.mutex
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

AsyncMutex::Guard::~Guard() {
    if (!state_) return;  // moved from
    detail::WaitQueue::Woken woken;
    {
        std::lock_guard lock(state_->queue.mutex);
        // Handed straight to the longest waiter, which then holds it.
        woken = state_->queue.takeOne();
        if (woken.empty()) state_->locked = false;
    }
    detail::WaitQueue::wake(std::move(woken));
}

namespace {

Task<AsyncMutex::Guard> lockState(std::shared_ptr<AsyncMutex::State> state) {
    std::shared_ptr<detail::WaitQueue> queue(state, &state->queue);
    std::function<bool()> takeIfFree = [state] {
        if (state->locked) return false;
        state->locked = true;
        return true;
    };
    // Returns holding the mutex: taken when free, or handed over by an unlock.
    auto waiting = detail::WaitQueue::wait(std::move(queue), std::move(takeIfFree));
    co_await std::move(waiting);
    co_return AsyncMutex::Guard(std::move(state));
}

}  // namespace

Task<AsyncMutex::Guard> AsyncMutex::lock() { return lockState(state_); }

}  // namespace runtime
