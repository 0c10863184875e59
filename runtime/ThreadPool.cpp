/*
 * Wraps an Asio thread pool under a name; destruction first reports any still-running work, then
 * stops and joins.
 */
#include "runtime/ThreadPool.hpp"

#include "runtime/detail/LiveWork.hpp"

#include <algorithm>
#include <thread>

namespace runtime {

ThreadPool::ThreadPool(std::string name, std::size_t threads) : name_(std::move(name)), pool_(threads) {}

ThreadPool::~ThreadPool() {
    detail::LiveWork::of(pool_).expectIdle("Thread pool " + name_);
    pool_.stop();
    pool_.join();
}

void ThreadPool::join() { pool_.join(); }

std::size_t ThreadPool::processorCount() {
    // hardware_concurrency may return 0 when unknown; the floor of two covers that.
    return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace runtime
