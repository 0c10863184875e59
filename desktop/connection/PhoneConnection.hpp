#pragma once
/// One live phone connection, whatever its route: the phone's controller id,
/// the connection's task scope, and `send`, which writes one whole frame.
///
///   // From any thread, for example a driver callback:
///   auto job = connection->scope()->launch(connection->send(std::move(frame)));
///
/// Connections compare by identity: the registry holds them by
/// `std::shared_ptr` and compares the pointers. Thread-safety: `controllerId`
/// and `scope` never change; `send` may be called by several tasks at once and
/// never interleaves the bytes of their frames.

#include <functional>
#include <memory>
#include <string>

#include "runtime/ByteBuffer.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

class PhoneConnection {
public:
    virtual ~PhoneConnection() = default;
    PhoneConnection(const PhoneConnection&) = delete;
    PhoneConnection& operator=(const PhoneConnection&) = delete;

    /// The key of this phone in the registry and in the virtual-controller registry.
    const std::string& controllerId() const noexcept { return controllerId_; }

    /// Supervising, with no parent, on a strand of its own over the I/O pool:
    /// the connection's loops and the sends started in it run one at a time,
    /// so closing a socket from one of them never races another. Nothing in
    /// the program cancels it; a connection ends when its read loops end.
    const std::shared_ptr<kestrova::runtime::TaskScope>& scope() const noexcept { return scope_; }

    /// Writes `packet`, one complete frame, to the phone. An expected
    /// connection error drops the frame without telling the caller;
    /// cancellation and unexpected errors are passed on.
    virtual kestrova::runtime::Task<void> send(kestrova::runtime::ByteBuffer packet) = 0;

protected:
    PhoneConnection(std::string controllerId, const kestrova::runtime::Executor& io);

private:
    const std::string controllerId_;
    const std::shared_ptr<kestrova::runtime::TaskScope> scope_;
};

/// Given to every connection at construction; the connection calls it with
/// itself each time one of its read loops ends. Made by
/// `ConnectionRegistry::closeFunction`.
using CloseFunction = std::function<void(const PhoneConnection&)>;
