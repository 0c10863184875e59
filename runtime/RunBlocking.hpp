#pragma once
/// Runs a main task on the calling thread until it ends.
///
///   int main() { return runtime::runBlocking(mainTask()); }
///
/// The task and everything it resumes on its executor run on the calling
/// thread; its result is returned and its error raised again here.
/// Thread-safety: one call per thread at a time.

#include <exception>
#include <optional>
#include <type_traits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/Task.hpp"

namespace runtime {

template <typename T>
T runBlocking(Task<T> main) {
    boost::asio::io_context context;
    std::exception_ptr failure;
    // Waits in other threads' queues do not count as this context's work.
    auto work = boost::asio::make_work_guard(context);
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(context, detail::runChild(std::move(main)),
                              [&](std::exception_ptr error) {
                                  failure = error;
                                  work.reset();
                              });
        context.run();
        if (failure) std::rethrow_exception(failure);
    } else {
        std::optional<T> result;
        boost::asio::co_spawn(context, detail::runChild(std::move(main)), [&](std::exception_ptr error, T value) {
            failure = error;
            if (!error) result.emplace(std::move(value));
            work.reset();
        });
        context.run();
        if (failure) std::rethrow_exception(failure);
        return std::move(*result);
    }
}

}  // namespace runtime
