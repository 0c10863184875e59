#pragma once
/// The task type of the runtime and the executor every task runs on.
///
///   runtime::Task<int> answer() { co_return 42; }
///
/// Thread-safety: aliases only.
///
/// Two g++ 12 coroutine miscompilations to steer clear of in every task:
/// - no `co_await` inside a condition (`if`, `while`, `&&`, `||`, `?:`):
///   assign the awaited value to a local first;
/// - no temporary with a destructor (a capturing lambda, a shared_ptr, an
///   executor, a string) inside a `co_await` expression other than the awaited
///   call's own result: bind it to a named local first, it may otherwise be
///   destroyed twice.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/detail/CancellableTuple.hpp"

namespace runtime {

template <typename T = void>
using Task = boost::asio::awaitable<T>;

using Executor = boost::asio::any_io_executor;

/// Completion token for waits that branch on the error code instead of
/// throwing. A wait awaited with it raises `CancellationException` instead of
/// starting when its task has been cancelled, wherever the task was then.
inline constexpr detail::CancellableTuple asTuple{};

}  // namespace runtime
