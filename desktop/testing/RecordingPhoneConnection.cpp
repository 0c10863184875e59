#include "desktop/testing/RecordingPhoneConnection.hpp"

runtime::Task<void> RecordingPhoneConnection::send(runtime::ByteBuffer packet) {
    auto bytes = packet.unread();
    std::lock_guard lock(mutex_);
    sent_.emplace_back(bytes.begin(), bytes.end());
    co_return;
}

std::vector<std::vector<std::uint8_t>> RecordingPhoneConnection::sentFrames() const {
    std::lock_guard lock(mutex_);
    return sent_;
}
