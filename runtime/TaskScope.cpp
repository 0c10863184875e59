#include "runtime/TaskScope.hpp"

#include <cstdio>
#include <iostream>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/core/demangle.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"
#include "runtime/Gate.hpp"

namespace runtime {

namespace asio = boost::asio;

struct Job::State {
    explicit State(Executor executor) : strand(std::move(executor)) {}

    Executor strand;
    asio::cancellation_signal signal;  // emitted only on `strand`
    Gate done;
};

void Job::cancel() const {
    asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

Task<void> Job::join() const { co_await state_->done.wait(); }

bool Job::isCompleted() const { return state_->done.isOpen(); }

namespace {

void report(const std::exception_ptr& error) {
    if (!error || isCancellation(error)) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::cerr << "Task failed: " << boost::core::demangle(typeid(e).name()) << ": " << e.what() << '\n';
    } catch (...) {
        std::cerr << "Task failed with an unknown error\n";
    }
}

}  // namespace

std::shared_ptr<TaskScope> TaskScope::create(Executor executor) {
    return std::shared_ptr<TaskScope>(new TaskScope(std::move(executor)));
}

Job TaskScope::launch(Task<void> task) {
    auto job = std::make_shared<Job::State>(asio::make_strand(executor_));
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        job->done.open();
        return Job(job);
    }
    running_.push_back(job);
    // Under the lock, so that a concurrent cancel() emits only after the
    // spawn has connected the task to its signal. The task itself starts on
    // its strand, never inline here.
    asio::co_spawn(job->strand, detail::runChild(std::move(task)),
                   asio::bind_cancellation_slot(job->signal.slot(),
                                                [self = shared_from_this(), job](std::exception_ptr error) {
                                                    report(error);
                                                    self->finished(job);
                                                }));
    return Job(job);
}

void TaskScope::finished(const std::shared_ptr<Job::State>& job) {
    {
        std::lock_guard lock(mutex_);
        std::erase(running_, job);
    }
    job->done.open();
}

void TaskScope::cancel() {
    std::vector<std::shared_ptr<Job::State>> jobs;
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
        jobs = running_;
    }
    for (auto& job : jobs) Job(job).cancel();
}

Task<void> TaskScope::join() {
    for (;;) {
        std::vector<std::shared_ptr<Job::State>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs = running_;
        }
        if (jobs.empty()) co_return;
        for (auto& job : jobs) co_await job->done.wait();
    }
}

bool TaskScope::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::string TaskScope::toString() const {
    char text[40];
    std::snprintf(text, sizeof text, "TaskScope@%p", static_cast<const void*>(this));
    return text;
}

}  // namespace runtime
