#pragma once
/// A phone connection for tests: no socket, it only keeps the frames sent on it.
///
///   auto connection = std::make_shared<RecordingPhoneConnection>("0a", pool.executor());
///   XboxEmulator::sendFeedback(connection, std::move(frame));
///   runBlocking(connection->scope()->join());
///   EXPECT_EQ(connection->sentFrames().size(), 1);
///
/// A connection made with `Sends::held` keeps every send waiting after it has
/// recorded its frame, as a phone that does not read would, until `release()`
/// or `failHeldSend()`.
/// Thread-safety: every member is safe from any thread.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/connection/PhoneConnection.hpp"
#include "runtime/Gate.hpp"

class RecordingPhoneConnection final : public PhoneConnection {
public:
    enum class Sends {
        immediate,  ///< each send returns once it has recorded its frame
        held,       ///< each send waits after recording, until `release()`
    };

    RecordingPhoneConnection(std::string controllerId, const runtime::Executor& io, Sends sends = Sends::immediate);

    runtime::Task<void> send(runtime::ByteBuffer packet) override;

    /// Lets every held send return, and later ones at once.
    void release() { released_.open(); }

    /// As `release()`, but the held send raises an error, as on a connection
    /// that broke under it; its frame stays recorded. Meant for one held send.
    void failHeldSend();

    /// Every frame sent so far, in order.
    std::vector<std::vector<std::uint8_t>> sentFrames() const;

private:
    /// Whether this send is the one `failHeldSend()` meant.
    bool takeFailure();

    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> sent_;
    bool failNext_ = false;
    runtime::Gate released_;
};
