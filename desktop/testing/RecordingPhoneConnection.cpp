/*
 * Copies each packet's unread bytes into a locked list, then holds the send at a gate. Immediate
 * connections open the gate at construction; held ones wait until a test opens it.
 */
#include "desktop/testing/RecordingPhoneConnection.hpp"

#include <stdexcept>
#include <utility>

RecordingPhoneConnection::RecordingPhoneConnection(std::string controllerId, const runtime::Executor& io, Sends sends)
    : PhoneConnection(std::move(controllerId), io) {
    if (sends == Sends::immediate) released_.open();
}

runtime::Task<void> RecordingPhoneConnection::send(runtime::ByteBuffer packet) {
    auto bytes = packet.unread();
    {
        std::lock_guard lock(mutex_);
        sent_.emplace_back(bytes.begin(), bytes.end());
    }
    co_await released_.wait();
    if (takeFailure()) throw std::runtime_error("the phone went away");
}

void RecordingPhoneConnection::failHeldSend() {
    {
        std::lock_guard lock(mutex_);
        failNext_ = true;
    }
    // The flag is set before the gate opens, so the send that wakes finds it.
    released_.open();
}

bool RecordingPhoneConnection::takeFailure() {
    std::lock_guard lock(mutex_);
    // The exchange clears the flag, so only one send raises even though the gate stays open for
    // later sends.
    return std::exchange(failNext_, false);
}

std::vector<std::vector<std::uint8_t>> RecordingPhoneConnection::sentFrames() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
