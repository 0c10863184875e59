#pragma once
/// A phone connection for tests: no socket, it only keeps the frames sent on it.
///
///   auto connection = std::make_shared<RecordingPhoneConnection>("0a", pool.executor());
///   XboxEmulator::sendFeedback(connection, std::move(frame));
///   runBlocking(connection->scope()->join());
///   EXPECT_EQ(connection->sentFrames().size(), 1);
///
/// Thread-safety: every member is safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/connection/PhoneConnection.hpp"

class RecordingPhoneConnection final : public PhoneConnection {
public:
    RecordingPhoneConnection(std::string controllerId, const runtime::Executor& io)
        : PhoneConnection(std::move(controllerId), io) {}

    runtime::Task<void> send(runtime::ByteBuffer packet) override;

    /// Every frame sent so far, in order.
    std::vector<std::vector<std::uint8_t>> sentFrames() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> sent_;
};
