#pragma once
/// Cooperative cancellation for tasks of the runtime.
///
///   co_await runtime::ensureActive();            // fails here once cancelled
///   co_await runtime::delay(std::chrono::seconds(1));
///   co_await runtime::nonCancellable(closeEverything());
///
/// Every wait of the runtime (streams, sockets, delays, gates, observers,
/// channels, `withContext`) raises `CancellationException` once its task is
/// cancelled, also when the cancel came while the task was between waits or
/// in a step that does not react: no cancel is lost. Each checks before it
/// starts, even when its data is ready, so a loop over data that is always
/// ready still ends. An Asio
/// `operation_aborted` that is not a cancellation of the waiting task (a socket
/// closed by another task) stays a `boost::system::system_error`.
/// Thread-safety: each function acts on the calling task only.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/Task.hpp"
#include "runtime/detail/ChildStrands.hpp"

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
/// on its own executor; cancelling the caller cancels `task`. A caller
/// cancelled before the call raises `CancellationException` without starting
/// `task`.
template <typename T>
Task<T> withContext(Executor executor, Task<T> task) {
    // Checked in the step that connects the caller's cancellation below: a
    // cancel that came earlier is only recorded, none will follow it.
    co_await ensureActive();
    Executor caller = co_await boost::asio::this_coro::executor;
    Executor strand = boost::asio::make_strand(std::move(executor));
    detail::ChildStrands::Entry runsForCaller(strand, caller);
    // Asio 1.81 forwards the caller's cancellation by posting a raw pointer to
    // a signal that dies with the child: a cancel that lands as the child ends
    // would write freed memory. Here every emit on its way keeps the signal.
    auto signal = std::make_shared<boost::asio::cancellation_signal>();
    boost::asio::cancellation_state callerState = co_await boost::asio::this_coro::cancellation_state;
    auto callerSlot = callerState.slot();
    if (callerSlot.is_connected()) {
        callerSlot.assign([signal, strand](boost::asio::cancellation_type type) {
            boost::asio::dispatch(strand, [signal, type] { signal->emit(type); });
        });
    }
    auto childCancellable = boost::asio::bind_cancellation_slot(signal->slot(), boost::asio::use_awaitable);
    auto child = boost::asio::co_spawn(strand, detail::runChild(std::move(task)), childCancellable);
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(child);
        } catch (...) {
            failure = std::current_exception();
        }
        if (callerSlot.is_connected()) callerSlot.clear();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        try {
            result.emplace(co_await std::move(child));
        } catch (...) {
            failure = std::current_exception();
        }
        if (callerSlot.is_connected()) callerSlot.clear();
        if (failure) std::rethrow_exception(failure);
        co_return std::move(*result);
    }
}

/// Runs `task` to its end even when the caller is cancelled: for clean-up work.
template <typename T>
Task<T> nonCancellable(Task<T> task) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto uncancellable = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
    co_return co_await boost::asio::co_spawn(executor, detail::runChild(std::move(task)), uncancellable);
}

}  // namespace runtime
