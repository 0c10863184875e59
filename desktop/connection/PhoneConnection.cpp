/*
 * Base of every phone connection: it builds a strand over the I/O pool's concrete executor and a
 * task scope on that strand.
 */
#include "desktop/connection/PhoneConnection.hpp"

#include "runtime/Errors.hpp"

namespace {

/// The Asio pool executor behind a runtime pool's type-erased one.
boost::asio::thread_pool::executor_type poolExecutor(const runtime::Executor& executor) {
    // target returns null when the type-erased executor wraps anything other than a thread pool's
    // executor.
    const auto* concrete = executor.target<boost::asio::thread_pool::executor_type>();
    if (!concrete) throw runtime::IllegalArgumentException("Not a thread pool's executor");
    return *concrete;
}

}  // namespace

// Members are initialised in declaration order, so the strand exists before the scope is created
// on it.
PhoneConnection::PhoneConnection(std::string controllerId, const runtime::Executor& io)
    : controllerId_(std::move(controllerId)),
      strand_(boost::asio::make_strand(poolExecutor(io))),
      scope_(runtime::TaskScope::create(strand_)) {}
