#pragma once
/// A one-shot event that tasks can wait for: closed until `open()`, then open for good.
///
///   runtime::Gate finished;
///   // task A:                      // any thread:
///   co_await finished.wait();       finished.open();
///
/// Waits are cancellable: a cancelled waiter leaves with `CancellationException`
/// and is forgotten. Thread-safety: every member is safe from any thread; a
/// waiter's task must run on a strand (every task of the runtime does).

#include <memory>

#include "runtime/Task.hpp"

namespace runtime {

class Gate {
public:
    Gate();
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    /// Opens the gate and wakes every waiter; later calls do nothing.
    void open();
    bool isOpen() const;
    /// Returns once the gate is open (at once when it already is).
    Task<void> wait();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace runtime
