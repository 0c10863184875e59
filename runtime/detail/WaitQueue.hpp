#pragma once
/// Tasks parked until their owner's state changes: the shared part of the
/// gate, the channel and the mutex.
///
///   // owner, under queue->mutex:  state changes, then   woken = queue->takeAll();
///   // owner, after unlocking:     WaitQueue::wake(std::move(woken));
///   // waiter:                     co_await WaitQueue::wait(queue, [&] { return ready; });
///
/// A woken or cancelled waiter resumes through a post to its own executor,
/// never inline in the caller of `wake` or in the cancelling thread.
/// Thread-safety: `mutex` guards the waiters and whatever state the owner
/// keeps beside them.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/Task.hpp"

namespace runtime::detail {

class WaitQueue {
public:
    struct Waiter;
    using Woken = std::vector<std::shared_ptr<Waiter>>;

    std::mutex mutex;

    /// Removes every waiter for waking; call with `mutex` held.
    Woken takeAll();
    /// Removes the longest-waiting waiter, if any, for waking; call with `mutex` held.
    Woken takeOne();
    /// Resumes the given waiters; call without `mutex`.
    static void wake(Woken woken);

    /// Returns at once when `ready()` (checked under `mutex`) holds, else once
    /// woken. A cancelled waiter leaves with `CancellationException`.
    static Task<void> wait(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready);

private:
    std::vector<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex
};

}  // namespace runtime::detail
