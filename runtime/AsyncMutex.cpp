#include "runtime/AsyncMutex.hpp"

#include "runtime/Cancellation.hpp"

namespace runtime {

AsyncMutex::AsyncMutex(Executor executor) : token_(std::move(executor), 1) {
    token_.try_send(boost::system::error_code());
}

AsyncMutex::Guard::~Guard() {
    if (owner_) owner_->token_.try_send(boost::system::error_code());
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    co_await ensureActive();
    auto [error] = co_await token_.async_receive(asTuple);
    if (error) co_await raiseWaitError(error);
    co_return Guard(this);
}

}  // namespace runtime
