#pragma once
/// The completion token behind `runtime::asTuple`: an Asio operation awaited
/// as a tuple of its error code and results, which never starts in a task
/// that has already been cancelled.
///
///   auto [error, count] = co_await socket.async_read_some(buffer, runtime::asTuple);
///
/// Why the check sits here: a cancel that reaches a task while it is not
/// parked in a cancellable wait (between two waits, in a plain post, or woken
/// by a completion already queued) is only recorded in the task's state; no
/// operation starting later would ever hear of it. The check runs in the same
/// step that connects the operation to the task's cancellation, so every
/// cancel is either seen here or aborts the operation.
/// Thread-safety: as the operation awaited.

#include <tuple>
#include <type_traits>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/Errors.hpp"

namespace runtime::detail {

struct CancellableTuple {};

inline constexpr auto plainTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace runtime::detail

template <typename... Results>
struct boost::asio::async_result<runtime::detail::CancellableTuple, void(boost::system::error_code, Results...)> {
    using Signature = void(boost::system::error_code, Results...);
    using return_type = boost::asio::awaitable<std::tuple<boost::system::error_code, std::decay_t<Results>...>>;

    template <typename Initiation, typename... InitArgs>
    static return_type initiate(Initiation initiation, runtime::detail::CancellableTuple, InitArgs... args) {
        boost::asio::cancellation_state state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none) throw runtime::CancellationException();
        co_return co_await boost::asio::async_initiate<decltype(runtime::detail::plainTuple), Signature>(
            std::move(initiation), runtime::detail::plainTuple, std::move(args)...);
    }
};
