#pragma once
/// A supervising group of concurrent tasks bound to one executor, with no parent.
///
///   auto scope = runtime::TaskScope::create(io.executor());
///   auto job = scope->launch(serve(std::move(socket)));
///   scope->cancel();
///   co_await scope->join();
///
/// A failing task ends only itself: its error is printed to standard error and
/// its siblings go on. `cancel()` cancels every task; `join()` waits until
/// every task has finished its clean-up and never fails for a failed task.
/// Launching into a cancelled scope runs nothing. Each task runs on a strand
/// of its own over the scope's executor; give the scope a strand to serialise
/// all of its tasks. Thread-safety: `launch` and `cancel` are safe from any
/// thread, including threads that belong to no executor.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Task.hpp"

namespace runtime {

class Job {
public:
    struct State;
    explicit Job(std::shared_ptr<State> state) : state_(std::move(state)) {}

    /// Cancels the task; its next wait raises `CancellationException`.
    void cancel() const;
    /// Waits until the task has ended, however it ended.
    Task<void> join() const;
    bool isCompleted() const;

private:
    std::shared_ptr<State> state_;
};

class TaskScope : public std::enable_shared_from_this<TaskScope> {
public:
    static std::shared_ptr<TaskScope> create(Executor executor);

    Job launch(Task<void> task);
    void cancel();
    Task<void> join();
    bool isCancelled() const;

    const Executor& executor() const noexcept { return executor_; }
    /// Identity text form, "TaskScope@<address>".
    std::string toString() const;

private:
    explicit TaskScope(Executor executor) : executor_(std::move(executor)) {}
    void finished(const std::shared_ptr<Job::State>& job);

    Executor executor_;
    mutable std::mutex mutex_;
    bool cancelled_ = false;
    std::vector<std::shared_ptr<Job::State>> running_;
};

}  // namespace runtime
