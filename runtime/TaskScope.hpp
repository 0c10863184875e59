#pragma once
/// A supervising group of concurrent tasks bound to one executor, with no parent.
///
///   auto scope = runtime::TaskScope::create(io.executor());
///   auto job = scope->launch(serve(std::move(socket)));
///   scope->launch([peer = std::move(peer)]() -> runtime::Task<void> { co_await peer.run(); });
///   co_await scope->cancelAndJoin();
///
/// A failing task ends only itself: its error is printed to standard error
/// (one line, written in one call) and its siblings go on. `cancel()` cancels
/// every task; `join()` waits until every task has finished its clean-up and
/// never fails for a failed task. Launching into a cancelled scope runs
/// nothing. `launch` never runs any part of the task before it returns: the
/// task starts later on a strand of its own over the scope's executor, and a
/// cancel that follows the launch reaches it. Give the scope a strand to
/// serialise all of its tasks. Thread-safety: `launch` and `cancel` are safe
/// from any thread, including threads that belong to no executor.

#include <concepts>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/Task.hpp"

namespace runtime {

class Job {
public:
    struct State;
    explicit Job(std::shared_ptr<State> state) : state_(std::move(state)) {}

    /// Cancels the task; its next wait raises `CancellationException`.
    void cancel() const;
    /// Waits until the task has ended, however it ended. Raises
    /// `IllegalStateException` when called from the task itself.
    Task<void> join() const;
    /// Cancels the task and waits for its end, even when the caller is cancelled meanwhile.
    Task<void> cancelAndJoin() const;
    bool isCompleted() const;

private:
    std::shared_ptr<State> state_;
};

class TaskScope : public std::enable_shared_from_this<TaskScope> {
public:
    static std::shared_ptr<TaskScope> create(Executor executor);

    Job launch(Task<void> task);
    /// Launches `body()`; the scope keeps `body` (and what it captures) alive
    /// until the task has ended, so a capturing coroutine lambda is safe here.
    template <typename F>
        requires std::same_as<std::invoke_result_t<F&>, Task<void>>
    Job launch(F body) {
        return launch(keepAlive(std::move(body)));
    }

    void cancel();
    /// Waits until every task has ended. Raises `IllegalStateException` when
    /// called from a task of this scope, which would wait for itself.
    Task<void> join();
    /// Cancels every task and waits for their end, even when the caller is
    /// cancelled meanwhile: whatever the tasks use may be freed afterwards.
    Task<void> cancelAndJoin();
    bool isCancelled() const;

    const Executor& executor() const noexcept { return executor_; }
    /// Identity text form, "TaskScope@<address>".
    std::string toString() const;

private:
    explicit TaskScope(Executor executor) : executor_(std::move(executor)) {}
    void finished(const std::shared_ptr<Job::State>& job);
    /// Takes `job` off `running_`; called under the lock.
    void forget(Job::State& job);
    static Task<void> joinAll(std::shared_ptr<TaskScope> self);

    template <typename F>
    static Task<void> keepAlive(F body) {
        co_await body();
    }

    Executor executor_;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<std::shared_ptr<Job::State>> running_;
};

}  // namespace runtime
