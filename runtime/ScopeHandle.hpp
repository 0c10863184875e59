#pragma once
/// The owning handle of a task scope: the object whose members the scope's
/// tasks use holds it, and ends the tasks before it goes away.
///
///   class Emulator {
///       runtime::ScopeHandle tasks_{io.executor()};
///   public:
///       void start() { tasks_->launch(follow(registry_)); }
///       runtime::Task<void> close() { co_await tasks_.close(); }  // the owner's members are unused from here on
///   };
///
/// `close()` cancels every task and waits for their end (also when the
/// closing task is cancelled meanwhile). Destroying the handle cancels the
/// tasks but cannot wait for them; a debug build reports a handle destroyed
/// without `close()` on standard error. Thread-safety: `scope()` and `->` are
/// safe from any thread; `close()` is awaited once, by the owner.

#include <atomic>
#include <memory>

#include "runtime/TaskScope.hpp"

namespace runtime {

class ScopeHandle {
public:
    explicit ScopeHandle(Executor executor) : scope_(TaskScope::create(std::move(executor))) {}
    ScopeHandle(ScopeHandle&&) noexcept = default;
    ScopeHandle& operator=(ScopeHandle&&) = delete;
    ~ScopeHandle();

    TaskScope* operator->() const noexcept { return scope_.get(); }
    const std::shared_ptr<TaskScope>& scope() const noexcept { return scope_; }

    /// Cancels every task and waits for their end.
    Task<void> close();

private:
    std::shared_ptr<TaskScope> scope_;
    std::shared_ptr<std::atomic<bool>> closed_ = std::make_shared<std::atomic<bool>>(false);  // set once close() has joined
};

}  // namespace runtime
