#pragma once
/// An unbounded, ordered queue of values from any thread to tasks, and the
/// stream adapter that hands them to one task in order.
///
///   runtime::Channel<DeviceEvent> events;
///   // a C library's callback thread:        // a task:
///   events.send(event);                      auto handling = events.stream().collect([](DeviceEvent e) { handle(e); });
///   events.close();                          co_await std::move(handling);  // ends after the last event sent
///
/// Every value sent is received exactly once, in the order sent; none is
/// merged or dropped. `send` never waits, whatever the receivers do: it may be
/// called from a thread that belongs to no executor and holds its own locks.
/// A receiver parked in `receive` leaves with `CancellationException` when its
/// task is cancelled; nothing is taken from the channel then. Copies share
/// the channel. Thread-safety: every member is safe from any thread.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/Cancellation.hpp"
#include "runtime/Task.hpp"
#include "runtime/detail/WaitQueue.hpp"

namespace runtime {

template <typename T>
class ChannelStream;

template <typename T>
class Channel {
public:
    Channel() : state_(std::make_shared<State>()) {}

    /// Queues `value` behind every value sent before. Returns false, and
    /// queues nothing, once the channel is closed.
    bool send(T value) const {
        detail::WaitQueue::Woken woken;
        {
            std::lock_guard lock(state_->queue.mutex);
            if (state_->closed) return false;
            state_->values.push_back(std::move(value));
            woken = state_->queue.takeOne();
        }
        detail::WaitQueue::wake(std::move(woken));
        return true;
    }

    /// Ends the channel: receivers still get every queued value, then the end
    /// (or `error` raised, when given). Later calls do nothing.
    void close(std::exception_ptr error = nullptr) const {
        detail::WaitQueue::Woken woken;
        {
            std::lock_guard lock(state_->queue.mutex);
            if (state_->closed) return;
            state_->closed = true;
            state_->error = std::move(error);
            woken = state_->queue.takeAll();
        }
        detail::WaitQueue::wake(std::move(woken));
    }

    bool isClosed() const {
        std::lock_guard lock(state_->queue.mutex);
        return state_->closed;
    }

    /// The next value, or nothing once the channel is closed and drained.
    Task<std::optional<T>> receive() const { return receiveFrom(state_); }

    /// The values as a stream for one task to collect.
    ChannelStream<T> stream() const { return ChannelStream<T>(*this); }

private:
    struct State {
        detail::WaitQueue queue;
        std::deque<T> values;          // guarded by queue.mutex
        bool closed = false;           // guarded by queue.mutex
        std::exception_ptr error;      // guarded by queue.mutex
    };

    // Takes what is there, or learns that nothing more will come.
    static bool tryTake(State& state, std::optional<T>& taken, std::exception_ptr& error) {
        std::lock_guard lock(state.queue.mutex);
        if (!state.values.empty()) {
            taken.emplace(std::move(state.values.front()));
            state.values.pop_front();
            return true;
        }
        error = state.error;
        return state.closed;
    }

    static Task<std::optional<T>> receiveFrom(std::shared_ptr<State> state) {
        std::shared_ptr<detail::WaitQueue> queue(state, &state->queue);
        std::function<bool()> ready = [state] { return state->closed || !state->values.empty(); };
        // Also when a value is waiting: a loop over a channel that is never empty still ends on cancel.
        co_await ensureActive();
        for (;;) {
            std::optional<T> taken;
            std::exception_ptr error;
            if (tryTake(*state, taken, error)) {
                if (error && !taken) std::rethrow_exception(error);
                co_return taken;
            }
            auto waiting = detail::WaitQueue::wait(queue, ready);
            co_await std::move(waiting);
        }
    }

    std::shared_ptr<State> state_;
};

/// The receiving side of a channel as a stream: `collect` delivers every
/// value in order to one callback, which may itself return a `Task<void>`
/// to be awaited before the next value.
template <typename T>
class ChannelStream {
public:
    explicit ChannelStream(Channel<T> channel) : channel_(std::move(channel)) {}

    /// The next value, or nothing at the end of the stream.
    Task<std::optional<T>> next() const { return channel_.receive(); }

    /// Delivers every value until the channel is closed (raising its close
    /// error, if any) or the calling task is cancelled.
    template <typename F>
    Task<void> collect(F onValue) const {
        return deliver(channel_, std::move(onValue));
    }

private:
    template <typename F>
    static Task<void> deliver(Channel<T> channel, F onValue) {
        for (;;) {
            auto value = co_await channel.receive();
            if (!value) co_return;
            if constexpr (std::is_same_v<std::invoke_result_t<F&, T>, Task<void>>) {
                auto handling = onValue(std::move(*value));
                co_await std::move(handling);
            } else {
                onValue(std::move(*value));
            }
        }
    }

    Channel<T> channel_;
};

}  // namespace runtime
