#pragma once
/// A test step for any connection with a phone at its other end: feedback
/// frames sent from many threads at once reach the phone whole.
///
///   expectWholeFeedbackFromManyThreads(connection, *phone);
///
/// Each frame carries its index in all three payload bytes; a last frame,
/// sent once the others have been handed over, marks the end. Every frame
/// read before it must be whole and arrive at most once; frames that a newer
/// one replaced before they started never arrive.
/// Thread-safety: call from the test's thread.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "common/core/connection/FrameFormat.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "runtime/RunBlocking.hpp"

inline void expectWholeFeedbackFromManyThreads(const std::shared_ptr<PhoneConnection>& connection,
                                               PhoneSimulator& phone, int frames = 20) {
    using com::kestrova::common::core::connection::MessageType;
    const auto frame = [](std::uint8_t index) { return runtime::ByteBuffer({8, 0, 1, 3, 2, index, index, index}); };
    constexpr std::uint8_t last = 0xFF;
    std::vector<std::thread> senders;
    for (int i = 0; i < frames; ++i) {
        senders.emplace_back([&, i] { XboxEmulator::sendFeedback(connection, frame(static_cast<std::uint8_t>(i))); });
    }
    for (auto& sender : senders) sender.join();
    // Handed over after every other frame: it is the newest, so it is sent last and never replaced.
    XboxEmulator::sendFeedback(connection, frame(last));

    std::set<int> seen;
    for (;;) {
        auto received = runtime::runBlocking(phone.readFrame(PhoneSimulator::SequenceNumbers::without));
        EXPECT_EQ(received.message.type, MessageType::feedback);
        auto payload = received.data.unread();
        ASSERT_EQ(payload.size(), 3u);
        EXPECT_TRUE(payload[0] == payload[1] && payload[1] == payload[2]);
        if (payload[0] == last) break;
        EXPECT_TRUE(seen.insert(payload[0]).second) << "frame " << int(payload[0]) << " twice";
    }
}
