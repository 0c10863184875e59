#include "desktop/testing/RecordingPhoneConnection.hpp"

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
}

std::vector<std::vector<std::uint8_t>> RecordingPhoneConnection::sentFrames() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
