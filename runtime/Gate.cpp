#include "runtime/Gate.hpp"

#include <mutex>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

#include "runtime/Cancellation.hpp"

namespace runtime {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// A parked wait. Whoever sets `claimed` first (the opener or the
// cancellation) completes it, always through a post to the waiter's own
// executor, so the waiter's cancellation slot is only touched there.
struct Waiter {
    // The handler is built in place: Asio 1.81's move-assignment of
    // any_completion_handler recurses without end.
    template <typename Handler>
    Waiter(Executor executor, Handler&& handler)
        : executor(asio::prefer(std::move(executor), asio::execution::outstanding_work.tracked)),
          handler(std::forward<Handler>(handler)) {}

    Executor executor;  // the waiting task's, counting as work while parked
    asio::any_completion_handler<void(error_code)> handler;
    asio::cancellation_slot slot;
    bool claimed = false;  // guarded by the gate's mutex
};

void complete(std::shared_ptr<Waiter> waiter, error_code result) {
    auto executor = waiter->executor;
    asio::post(executor, [waiter = std::move(waiter), result]() mutable {
        if (waiter->slot.is_connected()) waiter->slot.clear();
        std::move(waiter->handler)(result);
    });
}

}  // namespace

struct Gate::State {
    std::mutex mutex;
    bool open = false;
    std::vector<std::shared_ptr<Waiter>> waiters;

    // Claims the waiter for one completion; false when someone else did.
    bool claim(const std::shared_ptr<Waiter>& waiter) {
        if (waiter->claimed) return false;
        waiter->claimed = true;
        std::erase(waiters, waiter);
        return true;
    }
};

Gate::Gate() : state_(std::make_shared<State>()) {}

bool Gate::isOpen() const {
    std::lock_guard lock(state_->mutex);
    return state_->open;
}

void Gate::open() {
    std::vector<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->open) return;
        state_->open = true;
        woken.swap(state_->waiters);
        for (auto& waiter : woken) waiter->claimed = true;
    }
    for (auto& waiter : woken) complete(std::move(waiter), {});
}

Task<void> Gate::wait() {
    co_await ensureActive();
    auto executor = co_await asio::this_coro::executor;
    // A named initiation, not a temporary inside the co_await: g++ 12 can
    // destroy such temporaries twice.
    auto park = [state = state_, executor](auto handler) {
        auto waiter = std::make_shared<Waiter>(executor, std::move(handler));
        std::lock_guard lock(state->mutex);
        if (state->open) {
            waiter->claimed = true;
            complete(std::move(waiter), {});
            return;
        }
        waiter->slot = asio::get_associated_cancellation_slot(waiter->handler);
        if (waiter->slot.is_connected()) {
            waiter->slot.assign([weakState = std::weak_ptr(state), weakWaiter = std::weak_ptr(waiter)](
                                    asio::cancellation_type) {
                auto state = weakState.lock();
                auto waiter = weakWaiter.lock();
                if (!state || !waiter) return;
                {
                    std::lock_guard lock(state->mutex);
                    if (!state->claim(waiter)) return;
                }
                complete(std::move(waiter), asio::error::operation_aborted);
            });
        }
        state->waiters.push_back(std::move(waiter));
    };
    auto [error] = co_await asio::async_initiate<decltype(asTuple), void(error_code)>(park, asTuple);
    if (error) co_await raiseWaitError(error);
}

}  // namespace runtime
