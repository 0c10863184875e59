#pragma once
/// A mutex for tasks: waiting for it holds no thread.
///
///   auto guard = co_await writeLock.lock();
///   output.write(frame);
///   co_await output.flush();   // frames of other tasks never interleave
///
/// Waiting is cancellable. Thread-safety: safe from any task on any thread.

#include <memory>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "runtime/Task.hpp"

namespace runtime {

class AsyncMutex {
public:
    /// Unlocks on destruction.
    class Guard {
    public:
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        AsyncMutex* owner_;
    };

    explicit AsyncMutex(Executor executor);

    Task<Guard> lock();

private:
    // One token circulates: taking it locks, putting it back unlocks.
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> token_;
};

}  // namespace runtime
