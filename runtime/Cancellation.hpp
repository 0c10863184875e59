#pragma once
/// Cooperative cancellation for tasks of the runtime.
///
///   co_await runtime::ensureActive();            // fails here once cancelled
///   co_await runtime::delay(std::chrono::seconds(1));
///   co_await runtime::nonCancellable(closeEverything());
///
/// Every wait of the runtime (streams, sockets, delays, gates, observers)
/// raises `CancellationException` once its task is cancelled. An Asio
/// `operation_aborted` that is not a cancellation of the waiting task (a socket
/// closed by another task) stays a `boost::system::system_error`.
/// Thread-safety: each function acts on the calling task only.

#include <chrono>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/Task.hpp"

namespace runtime {

/// True when the calling task has been cancelled.
Task<bool> isCancelled();

/// Raises `CancellationException` when the calling task has been cancelled.
Task<void> ensureActive();

/// Raises the error a failed wait stands for: `CancellationException` for an
/// abort caused by cancelling the calling task, else the socket layer's error.
Task<void> raiseWaitError(boost::system::error_code error);

/// Waits for `duration` without holding a thread.
Task<void> delay(std::chrono::steady_clock::duration duration);

/// Waits until the calling task is cancelled, then raises `CancellationException`.
Task<void> awaitCancellation();

namespace detail {
/// Runs `task` as a child coroutine on `executor` with Asio's implicit
/// cancellation checks switched off, so only the runtime's waits react.
template <typename T>
Task<T> runChild(Task<T> task) {
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    co_return co_await std::move(task);
}
}  // namespace detail

/// Runs `task` on `executor` (on a strand of its own) and resumes the caller
/// on its own executor; cancelling the caller cancels `task`.
template <typename T>
Task<T> withContext(Executor executor, Task<T> task) {
    auto strand = boost::asio::make_strand(std::move(executor));
    co_return co_await boost::asio::co_spawn(strand, detail::runChild(std::move(task)), boost::asio::use_awaitable);
}

/// Runs `task` to its end even when the caller is cancelled: for clean-up work.
template <typename T>
Task<T> nonCancellable(Task<T> task) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto uncancellable = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
    co_return co_await boost::asio::co_spawn(executor, detail::runChild(std::move(task)), uncancellable);
}

}  // namespace runtime
