#include "runtime/TaskScope.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "runtime/Cancellation.hpp"
#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"
#include "runtime/Gate.hpp"
#include "runtime/detail/ChildStrands.hpp"
#include "runtime/detail/LiveWork.hpp"

namespace runtime {

namespace asio = boost::asio;

struct Job::State {
    explicit State(Executor executor) : strand(asio::make_strand(executor)), live(detail::LiveWork::of(executor)) {}

    Executor strand;
    asio::cancellation_signal signal;  // emitted only on `strand`
    Gate done;
    detail::LiveWork& live;  // counts this task while it runs
    std::size_t position = 0;  // in the scope's list of running tasks; under the scope's lock
};

namespace {

// True when the calling task runs on `strand`, or for it in a child: it is that job's own task.
Task<bool> runsOn(const Executor& strand) {
    auto current = co_await asio::this_coro::executor;
    co_return detail::ChildStrands::runsWithin(current, strand);
}

IllegalStateException joinFromItself() {
    return IllegalStateException("A task cannot wait for its own end");
}

void report(const std::exception_ptr& error) {
    if (!error || isCancellation(error)) return;
    auto described = describeWithType(error);
    printErrorLine(described ? "Task failed: " + *described : "Task failed with an unknown error");
}

Task<void> joinJob(std::shared_ptr<Job::State> job) {
    bool itself = co_await runsOn(job->strand);
    if (itself) throw joinFromItself();
    co_await job->done.wait();
}

}  // namespace

void Job::cancel() const {
    asio::post(state_->strand, [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

Task<void> Job::join() const { return joinJob(state_); }

Task<void> Job::cancelAndJoin() const {
    cancel();
    return nonCancellable(join());
}

bool Job::isCompleted() const { return state_->done.isOpen(); }

std::shared_ptr<TaskScope> TaskScope::create(Executor executor) {
    return std::shared_ptr<TaskScope>(new TaskScope(std::move(executor)));
}

Job TaskScope::launch(Task<void> task) {
    auto job = std::make_shared<Job::State>(executor_);
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        job->done.open();
        return Job(job);
    }
    job->position = running_.size();
    running_.push_back(job);
    ++job->live.tasks;
    // Posted, never spawned here: co_spawn from a thread of the executor would
    // run the task's first steps inline, under this lock. Posted under the
    // lock, so that a cancel() that follows reaches the strand after the task
    // is connected to its signal.
    asio::post(job->strand, [self = shared_from_this(), job, task = std::move(task)]() mutable {
        asio::co_spawn(job->strand, detail::runChild(std::move(task)),
                       asio::bind_cancellation_slot(job->signal.slot(), [self, job](std::exception_ptr error) {
                           report(error);
                           self->finished(job);
                       }));
    });
    return Job(job);
}

void TaskScope::finished(const std::shared_ptr<Job::State>& job) {
    {
        std::lock_guard lock(mutex_);
        // Uncounted before it leaves the list: a join that no longer sees it
        // may let its pool go.
        --job->live.tasks;
        forget(*job);
    }
    job->done.open();
}

void TaskScope::forget(Job::State& job) {
    // The last task takes the finished one's place: constant time, however many run.
    auto& place = running_[job.position];
    if (&place != &running_.back()) {
        place = std::move(running_.back());
        place->position = job.position;
    }
    running_.pop_back();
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

Task<void> TaskScope::join() { return joinAll(shared_from_this()); }

Task<void> TaskScope::joinAll(std::shared_ptr<TaskScope> self) {
    // Checked before anything else, as every wait: with nothing running no
    // wait below would start to see the cancel.
    co_await ensureActive();
    auto current = co_await asio::this_coro::executor;
    for (;;) {
        std::vector<std::shared_ptr<Job::State>> jobs;
        {
            std::lock_guard lock(self->mutex_);
            jobs = self->running_;
        }
        if (jobs.empty()) co_return;
        for (auto& job : jobs) {
            if (detail::ChildStrands::runsWithin(current, job->strand)) throw joinFromItself();
        }
        for (auto& job : jobs) co_await job->done.wait();
    }
}

Task<void> TaskScope::cancelAndJoin() {
    cancel();
    return nonCancellable(join());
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
