/*
 * Tests frame building against worked byte sequences, the header with and without sequence
 * numbers, wrapping of the numbering, distinct numbers across threads and the length-field limit.
 * Also checks when a hello reply carries the server type code byte.
 */
#include "common/core/connection/ConnectionMessageBuilder.hpp"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/connection/ServerType.hpp"
#include "runtime/Errors.hpp"

namespace com::kestrova::common::core::connection {
namespace {

using runtime::ByteBuffer;
using Bytes = std::vector<std::uint8_t>;

// Copies only the unread bytes, so a consumed buffer reads as empty.
Bytes bytesOf(const ByteBuffer& buffer) { return Bytes(buffer.unread().begin(), buffer.unread().end()); }

// Bytes 4 and 5, little-endian: the sequence number of a numbered frame, meaningless for an
// unnumbered one.
std::uint16_t sequenceNumberOf(const ByteBuffer& frame) { return frame.unread()[4] | frame.unread()[5] << 8; }

ReceivedMessage helloOfVersion(std::int8_t major, std::int8_t minor) {
    return {.majorVersion = major, .minorVersion = minor, .type = MessageType::hello, .sequenceNumber = 0};
}

/// The reply of the network route: the UDP port, then the optional code byte.
Bytes networkHelloReply(const ReceivedMessage& hello, std::uint16_t udpPort) {
    // Port 50000 is 0xC350, written as 50 C3.
    ByteBuffer payload;
    payload.writeShortLittleEndian(udpPort);
    writeServerTypeCode(payload, hello);
    // A new builder for each reply, without sequence numbers.
    return bytesOf(ConnectionMessageBuilder(SequenceNumbers::without).serializeMessage(MessageType::hello, payload));
}

/// The reply of the USB routes: only the optional code byte, from a new numbering builder.
Bytes usbHelloReply(const ReceivedMessage& hello) {
    ByteBuffer payload;
    writeServerTypeCode(payload, hello);
    // A new numbering builder starts at 0, hence the 00 00 after the versions in the expected
    // frames.
    return bytesOf(ConnectionMessageBuilder(SequenceNumbers::with).serializeMessage(MessageType::hello, payload));
}

TEST(ConnectionMessageBuilder, WritesTheWorkedFramesByteForByte) {
    ByteBuffer feedback{0x40, 0xFF, 0x01};
    ConnectionMessageBuilder feedbackBuilder(SequenceNumbers::without);
    EXPECT_EQ(bytesOf(feedbackBuilder.serializeMessage(MessageType::feedback, feedback)),
              (Bytes{0x08, 0x00, 0x01, 0x03, 0x02, 0x40, 0xFF, 0x01}));
    EXPECT_TRUE(feedback.empty());

    // A 1.3 hello gets the trailing code byte and an 8-byte reply; a 1.0 hello gets none and 7
    // bytes.
    EXPECT_EQ(networkHelloReply(helloOfVersion(1, 3), 50000), (Bytes{0x08, 0x00, 0x01, 0x03, 0x00, 0x50, 0xC3, 0x01}));
    EXPECT_EQ(networkHelloReply(helloOfVersion(1, 0), 50000), (Bytes{0x07, 0x00, 0x01, 0x03, 0x00, 0x50, 0xC3}));
    EXPECT_EQ(usbHelloReply(helloOfVersion(1, 3)), (Bytes{0x08, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01}));
    EXPECT_EQ(usbHelloReply(helloOfVersion(1, 0)), (Bytes{0x07, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}));
}

TEST(ConnectionMessageBuilder, ServerTypeCodeNeedsBothVersionsAboveZero) {
    struct Case {
        std::int8_t major;
        std::int8_t minor;
        bool carriesCode;
    };
    // Only hellos whose two version bytes are both above zero get the code byte.
    const Case cases[] = {
        {0, 3, false}, {1, 0, false}, {2, 0, false}, {1, 1, true}, {1, 3, true}, {2, 7, true},
        // A version byte of 0x80 or more is negative.
        {-128, 3, false}, {1, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.major) << "." << int(c.minor));
        ByteBuffer payload;
        writeServerTypeCode(payload, helloOfVersion(c.major, c.minor));
        // The code byte, when written, is the Windows server type's code; otherwise the payload
        // stays empty.
        EXPECT_EQ(bytesOf(payload), c.carriesCode ? Bytes{ServerType::Windows.code} : Bytes{});
    }
}

TEST(ConnectionMessageBuilder, HeaderFollowsTheSequenceNumberSetting) {
    struct Case {
        SequenceNumbers withSequenceNumber;
        std::int32_t type;
        Bytes payload;
        Bytes frame;
    };
    // Empty payloads give bare headers of 5 bytes unnumbered and 7 numbered; the type is cut to
    // its low byte.
    const Case cases[] = {
        {SequenceNumbers::without, 1, {}, {0x05, 0x00, 0x01, 0x03, 0x01}},
        {SequenceNumbers::with, 1, {}, {0x07, 0x00, 0x01, 0x03, 0x00, 0x00, 0x01}},
        {SequenceNumbers::without, 258, {0xAA}, {0x06, 0x00, 0x01, 0x03, 0x02, 0xAA}},  // low 8 bits of the type
        {SequenceNumbers::with, -1, {0xAA, 0xBB}, {0x09, 0x00, 0x01, 0x03, 0x00, 0x00, 0xFF, 0xAA, 0xBB}},
    };
    for (const auto& c : cases) {
        ByteBuffer payload(c.payload);
        EXPECT_EQ(bytesOf(ConnectionMessageBuilder(c.withSequenceNumber).serializeMessage(c.type, payload)), c.frame);
    }
}

TEST(ConnectionMessageBuilder, SequenceNumbersWrapAfter65534) {
    ConnectionMessageBuilder builder(SequenceNumbers::with);
    // Walks one builder through every number from 0 to 65534, then checks that the next two frames
    // wrap to 0 and 1.
    for (std::uint32_t expected = 0; expected <= 65534; ++expected) {
        ByteBuffer payload;
        const auto frame = builder.serializeMessage(MessageType::controllerState, payload);
        // FAIL stops at the first mismatch rather than logging thousands of failures.
        if (sequenceNumberOf(frame) != expected) FAIL() << "frame " << expected << " got " << sequenceNumberOf(frame);
    }
    for (std::uint16_t expected : {0, 1}) {
        ByteBuffer payload;
        EXPECT_EQ(sequenceNumberOf(builder.serializeMessage(MessageType::controllerState, payload)), expected);
    }
}

TEST(ConnectionMessageBuilder, ConcurrentWritersGetDistinctNumbers) {
    ConnectionMessageBuilder builder(SequenceNumbers::with);
    constexpr int threads = 4;
    constexpr int framesPerThread = 500;
    std::vector<std::vector<std::uint16_t>> numbers(threads);
    {
        // The jthreads join when this block ends, before the vectors are read below.
        std::vector<std::jthread> writers;
        for (auto& mine : numbers) {
            writers.emplace_back([&builder, &mine] {
                for (int i = 0; i < framesPerThread; ++i) {
                    ByteBuffer payload{0x01};
                    mine.push_back(sequenceNumberOf(builder.serializeMessage(MessageType::feedback, payload)));
                }
            });
        }
    }
    std::set<std::uint16_t> distinct;
    for (const auto& mine : numbers) distinct.insert(mine.begin(), mine.end());
    // 2000 frames stay under the modulus, so they must all differ, and with none skipped the
    // largest is 1999.
    EXPECT_EQ(distinct.size(), std::size_t{threads * framesPerThread});
    EXPECT_EQ(*distinct.rbegin(), threads * framesPerThread - 1);
}

TEST(ConnectionMessageBuilder, RefusesPayloadsBeyondTheLengthField) {
    struct Case {
        SequenceNumbers withSequenceNumber;
        std::size_t largestPayload;
    };
    // 65535 - 5 = 65530 and 65535 - 7 = 65528 fill the length field exactly.
    for (const auto& c : {Case{SequenceNumbers::without, 65530}, Case{SequenceNumbers::with, 65528}}) {
        ConnectionMessageBuilder builder(c.withSequenceNumber);
        ByteBuffer largest(Bytes(c.largestPayload, 0x55));
        const auto frame = builder.serializeMessage(MessageType::feedback, largest);
        // A frame of the largest size announces FF FF.
        EXPECT_EQ(frame.remaining(), 65535u);
        EXPECT_EQ(frame.unread()[0], 0xFF);
        EXPECT_EQ(frame.unread()[1], 0xFF);

        ByteBuffer tooLarge(Bytes(c.largestPayload + 1, 0x55));
        EXPECT_THROW(builder.serializeMessage(MessageType::feedback, tooLarge), runtime::IllegalArgumentException);
        // The refused payload keeps every byte.
        EXPECT_EQ(tooLarge.remaining(), c.largestPayload + 1);
    }
}

}  // namespace
}  // namespace com::kestrova::common::core::connection
