#include "desktop/connection/FeedbackSlot.hpp"

#include <utility>

bool FeedbackSlot::put(runtime::ByteBuffer frame) {
    std::optional<runtime::ByteBuffer> replaced;  // freed after the lock is released
    std::lock_guard lock(mutex_);
    replaced = std::exchange(newest_, std::move(frame));
    return !std::exchange(scheduled_, true);
}

std::optional<runtime::ByteBuffer> FeedbackSlot::take() {
    std::lock_guard lock(mutex_);
    if (!newest_) scheduled_ = false;
    return std::exchange(newest_, std::nullopt);
}

bool FeedbackSlot::release() {
    std::lock_guard lock(mutex_);
    // A frame put while the failed send ran found a sender scheduled: no one else will send it.
    scheduled_ = newest_.has_value();
    return scheduled_;
}
