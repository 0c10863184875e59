/*
 * Implements the cancellation helpers by reading the calling coroutine's Asio cancellation state
 * and by waiting on steady timers. raiseWaitError is the shared step that turns a failed wait into
 * CancellationException only when the error is an abort and the calling task is cancelled;
 * otherwise it raises system_error.
 */
#include "runtime/Cancellation.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/channel_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/Errors.hpp"

namespace runtime {

namespace asio = boost::asio;

Task<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

Task<void> ensureActive() {
    bool cancelled = co_await isCancelled();
    if (cancelled) throw CancellationException();
}

Task<void> raiseWaitError(boost::system::error_code error) {
    bool aborted = error == asio::error::operation_aborted || error == asio::experimental::error::channel_cancelled;
    bool cancelled = co_await isCancelled();
    if (aborted && cancelled) throw CancellationException();
    throw boost::system::system_error(error);
}

Task<void> delay(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    auto [error] = co_await timer.async_wait(asTuple);
    if (error) co_await raiseWaitError(error);
}

Task<void> awaitCancellation() {
    // A timer set to the latest time point never expires on its own, so only a cancel or an error
    // ends this wait.
    asio::steady_timer timer(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    auto [error] = co_await timer.async_wait(asTuple);
    // A wait that ends without an error is handled as an abort, so this call raises in every case.
    co_await raiseWaitError(error ? error : asio::error::operation_aborted);
}

}  // namespace runtime
