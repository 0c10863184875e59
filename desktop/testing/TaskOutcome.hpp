#pragma once
/// How a task ended, for a test that runs it in a scope of its own.
///
///   TaskOutcome outcome;
///   scope->launch(outcome.of(connection->start()));
///   EXPECT_EQ(outcome.get(), nullptr);  // came back normally
///
/// Thread-safety: `of` once; `get` from the test's thread.

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "runtime/Task.hpp"

class TaskOutcome {
public:
    /// Runs `task` and keeps how it ended; the returned task itself never fails.
    runtime::Task<void> of(runtime::Task<void> task) { return record(std::move(task), ended_); }

    /// The error that ended the task, or null; fails the test when it has not ended within 10 s.
    std::exception_ptr get() {
        if (outcome_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the task did not end";
            return nullptr;
        }
        return outcome_.get();
    }

private:
    static runtime::Task<void> record(runtime::Task<void> task, std::shared_ptr<std::promise<std::exception_ptr>> ended) {
        std::exception_ptr failure;
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        ended->set_value(failure);
    }

    std::shared_ptr<std::promise<std::exception_ptr>> ended_ = std::make_shared<std::promise<std::exception_ptr>>();
    std::future<std::exception_ptr> outcome_ = ended_->get_future();
};
