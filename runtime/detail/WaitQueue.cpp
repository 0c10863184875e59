#include "runtime/detail/WaitQueue.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "runtime/Cancellation.hpp"

namespace runtime::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// A parked wait. Whoever sets `claimed` first (a waker or the cancellation)
// completes it, always through a post to the waiter's own executor, so the
// waiter's cancellation slot is only touched there.
struct WaitQueue::Waiter {
    // The handler is built in place: Asio 1.81's move-assignment of
    // any_completion_handler recurses without end.
    template <typename Handler>
    Waiter(Executor executor, Handler&& handler)
        : executor(asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked)),
          handler(std::forward<Handler>(handler)) {}

    Executor executor;  // the waiting task's, counting as work while parked
    asio::any_completion_handler<void(error_code)> handler;
    asio::cancellation_slot slot;
    bool claimed = false;  // guarded by the queue's mutex
};

namespace {

void complete(std::shared_ptr<WaitQueue::Waiter> waiter, error_code result) {
    auto executor = waiter->executor;
    asio::post(executor, [waiter = std::move(waiter), result]() mutable {
        if (waiter->slot.is_connected()) waiter->slot.clear();
        std::move(waiter->handler)(result);
    });
}

}  // namespace

WaitQueue::Woken WaitQueue::takeAll() {
    Woken woken;
    woken.swap(waiters_);
    for (auto& waiter : woken) waiter->claimed = true;
    return woken;
}

WaitQueue::Woken WaitQueue::takeOne() {
    Woken woken;
    if (waiters_.empty()) return woken;
    woken.push_back(std::move(waiters_.front()));
    waiters_.erase(waiters_.begin());
    woken.front()->claimed = true;
    return woken;
}

void WaitQueue::wake(Woken woken) {
    for (auto& waiter : woken) complete(std::move(waiter), {});
}

Task<void> WaitQueue::wait(std::shared_ptr<WaitQueue> queue, std::function<bool()> ready) {
    auto executor = co_await asio::this_coro::executor;
    // A named initiation, not a temporary inside the co_await: g++ 12 can
    // destroy such temporaries twice.
    auto park = [&queue, &ready, executor](auto handler) {
        auto waiter = std::make_shared<Waiter>(executor, std::move(handler));
        std::lock_guard lock(queue->mutex);
        if (ready()) {
            waiter->claimed = true;
            complete(std::move(waiter), {});
            return;
        }
        waiter->slot = asio::get_associated_cancellation_slot(waiter->handler);
        if (waiter->slot.is_connected()) {
            waiter->slot.assign([weakQueue = std::weak_ptr(queue), weakWaiter = std::weak_ptr(waiter)](
                                    asio::cancellation_type) {
                auto queue = weakQueue.lock();
                auto waiter = weakWaiter.lock();
                if (!queue || !waiter) return;
                {
                    std::lock_guard lock(queue->mutex);
                    if (waiter->claimed) return;
                    waiter->claimed = true;
                    std::erase(queue->waiters_, waiter);
                }
                complete(std::move(waiter), asio::error::operation_aborted);
            });
        }
        queue->waiters_.push_back(std::move(waiter));
    };
    auto [error] = co_await asio::async_initiate<decltype(asTuple), void(error_code)>(park, asTuple);
    if (error) co_await raiseWaitError(error);
}

}  // namespace runtime::detail
