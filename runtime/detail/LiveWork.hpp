#pragma once
/// Counts the runtime's own work bound to one execution context (tasks
/// launched onto a pool, sockets opened on the selector), so that the
/// context's owner can check that none is left when it is destroyed.
///
///   auto& live = runtime::detail::LiveWork::of(executor);
///   ++live.tasks;  ...  --live.tasks;
///   live.expectIdle("Thread pool io");   // in the owner's destructor: reports what is left
///
/// Thread-safety: the counters are atomic.

#include <atomic>
#include <string>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include "runtime/ErrorLine.hpp"
#include "runtime/Task.hpp"

namespace runtime::detail {

class LiveWork : public boost::asio::execution_context::service {
public:
    static inline boost::asio::execution_context::id id;

    explicit LiveWork(boost::asio::execution_context& context) : service(context) {}

    static LiveWork& of(boost::asio::execution_context& context) {
        return boost::asio::use_service<LiveWork>(context);
    }
    static LiveWork& of(const Executor& executor) {
        return of(boost::asio::query(executor, boost::asio::execution::context));
    }

    /// In a debug build, reports any work still counted on standard error:
    /// the context is about to destroy what that work would resume or touch.
    /// A report rather than an abort, so that a test that leaves work behind
    /// still ends and shows its own failure.
    void expectIdle([[maybe_unused]] const std::string& owner) const {
#ifndef NDEBUG
        if (tasks == 0 && sockets == 0) return;
        printErrorLine(owner + " destroyed while in use: " + std::to_string(tasks) + " tasks, " +
                       std::to_string(sockets) + " sockets still open");
#endif
    }

    std::atomic<long> tasks = 0;
    std::atomic<long> sockets = 0;

private:
    void shutdown() override {}
};

}  // namespace runtime::detail
