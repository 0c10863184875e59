#pragma once
/// A named pool of threads that tasks run on.
///
///   runtime::ThreadPool io("Dispatchers.IO", 64);
///   scope = runtime::TaskScope::create(io.executor());
///
/// The name is the pool's text form. Destroy a pool only once every task
/// launched onto it has ended: with the socket selector, end the tasks,
/// destroy the selector, then the pools, so that no socket handler is left
/// bound to a destroyed pool. A debug build that destroys a pool with tasks
/// still running on it prints "Thread pool <name> destroyed while in use: <n>
/// tasks, <m> sockets still open" on standard error and goes on destroying
/// it; a release build says nothing.
/// Thread-safety: `executor()` and `name()` are safe from any thread;
/// destruction stops the pool and joins its threads.

#include <cstddef>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "runtime/Task.hpp"

namespace runtime {

class ThreadPool {
public:
    ThreadPool(std::string name, std::size_t threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    Executor executor() { return pool_.get_executor(); }
    const std::string& name() const noexcept { return name_; }
    const std::string& toString() const noexcept { return name_; }

    /// Lets the queued work run to its end, then joins the threads. A parked
    /// task counts as work: this never returns while one is parked, so end
    /// every task first (cancel and join its scope).
    void join();

    /// As many threads as processors, at least two.
    static std::size_t processorCount();

private:
    std::string name_;
    boost::asio::thread_pool pool_;
};

}  // namespace runtime
