#pragma once
/// One live phone connection, whatever its route: the phone's controller id,
/// the connection's task scope, and `send`, which writes one whole frame.
///
///   auto connection = registry.get(controllerId);           // a std::shared_ptr<PhoneConnection>
///   XboxEmulator::sendFeedback(connection, std::move(frame)); // stores it in `feedback()`, from any thread
///
/// Connections compare by identity: the registry holds them by
/// `std::shared_ptr` and compares the pointers. Thread-safety: `controllerId`
/// and `scope` never change; `send` may be called by several tasks at once and
/// never interleaves the bytes of their frames; `feedback` from any thread.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "desktop/connection/FeedbackSlot.hpp"
#include "runtime/ByteBuffer.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

class PhoneConnection {
public:
    /// A strand over the pool's own executor type: handlers dispatched to it
    /// need no type-erased executor, which would allocate at every dispatch.
    using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;

    virtual ~PhoneConnection() = default;
    PhoneConnection(const PhoneConnection&) = delete;
    PhoneConnection& operator=(const PhoneConnection&) = delete;

    /// The key of this phone in the registry and in the virtual-controller registry.
    const std::string& controllerId() const noexcept { return controllerId_; }

    /// Supervising, with no parent, on the connection's strand over the I/O
    /// pool: its loops, and the sends started in it, run one at a time, so
    /// closing a socket from one of them never races another. Nothing in the
    /// program cancels it; a connection ends when its read loops end.
    const std::shared_ptr<runtime::TaskScope>& scope() const noexcept { return scope_; }

    /// Writes `packet`, one complete frame, to the phone. An expected
    /// connection error drops the frame without telling the caller;
    /// cancellation and unexpected errors are passed on.
    virtual runtime::Task<void> send(runtime::ByteBuffer packet) = 0;

    /// The newest feedback frame not yet sent, and whether its sender is
    /// scheduled in `scope()`; used by `XboxEmulator::sendFeedback`.
    FeedbackSlot& feedback() noexcept { return feedback_; }

protected:
    /// `io` is the executor of a `runtime::ThreadPool` (the I/O pool).
    PhoneConnection(std::string controllerId, const runtime::Executor& io);

    /// The strand that `scope()` runs on.
    const Strand& strand() const noexcept { return strand_; }

private:
    const std::string controllerId_;
    const Strand strand_;
    const std::shared_ptr<runtime::TaskScope> scope_;
    FeedbackSlot feedback_;
};

/// Given to every connection at construction; the connection calls it with
/// itself each time one of its read loops ends. Made by
/// `ConnectionRegistry::closeFunction`.
using CloseFunction = std::function<void(const PhoneConnection&)>;
