/*
 * close() awaits the scope's cancel-and-join, then sets the shared closed flag; the destructor
 * only cancels, and debug builds report a handle never closed.
 */
#include "runtime/ScopeHandle.hpp"

#include "runtime/ErrorLine.hpp"

namespace runtime {

namespace {

// By-value shared pointers keep the scope and the flag alive in the coroutine frame.
Task<void> cancelAndJoin(std::shared_ptr<TaskScope> scope, std::shared_ptr<std::atomic<bool>> closed) {
    co_await scope->cancelAndJoin();
    *closed = true;
}

}  // namespace

ScopeHandle::~ScopeHandle() {
    if (!scope_) return;  // moved from
#ifndef NDEBUG
    if (!*closed_) {
        printErrorLine(scope_->toString() + " destroyed without close(): its tasks may outlive their owner");
    }
#endif
    scope_->cancel();
}

Task<void> ScopeHandle::close() { return cancelAndJoin(scope_, closed_); }

}  // namespace runtime
