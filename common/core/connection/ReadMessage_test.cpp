/*
 * Drives readMessage over scripted byte sources that hand out a set number of bytes per read and
 * can throw on one chosen read. decode builds such a stream and reads frames until the first
 * exception, so each test compares the complete frames seen and the error that stopped the loop.
 * The cases pin the frame layout: a little-endian two-byte length that counts the header too, the
 * major and minor version bytes, an optional little-endian sequence number, then the type byte.
 */
#include "common/core/connection/ReadMessage.hpp"

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/testing/ScriptedByteSource.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace com::kestrova::common::core::connection {
namespace {

using runtime::ByteBuffer;
using runtime::ByteReadStream;
using runtime::Task;
using Bytes = std::vector<std::uint8_t>;

// Copies only the unread part, so bytes that a handler already consumed are left out.
Bytes bytesOf(const ByteBuffer& buffer) { return Bytes(buffer.unread().begin(), buffer.unread().end()); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// chunk caps each read (1 means one byte per read, so readExact has to loop); failAt is the
// zero-based read that throws.
ByteReadStream streamOf(Bytes bytes, std::size_t chunk = 1, std::optional<std::size_t> failAt = std::nullopt) {
    return ByteReadStream(std::make_shared<testsupport::ScriptedByteSource>(std::move(bytes), chunk, failAt));
}

// Keeps its own copy of the payload, because the buffer handed to a handler is valid only while
// the handler runs.
struct Frame {
    ReceivedMessage message;
    Bytes payload;
    bool operator==(const Frame&) const = default;
};

/// Every frame the stream delivers, and the error that ended it.
struct Decoded {
    std::vector<Frame> frames;
    std::exception_ptr end;
};

// Loops until any exception and keeps it as the end; a clean end of input shows up as
// EndOfDataException from the next header read.
Task<Decoded> readUntilError(ByteReadStream& input, SequenceNumbers withSequenceNumber) {
    Decoded decoded;
    try {
        for (;;) {
            decoded.frames.push_back(co_await readMessage(
                input, withSequenceNumber,
                [](const ReceivedMessage& message, ByteBuffer& payload) { return Frame{message, bytesOf(payload)}; }));
        }
    } catch (...) {
        decoded.end = std::current_exception();
    }
    co_return decoded;
}

Decoded decode(Bytes bytes, SequenceNumbers withSequenceNumber, std::size_t chunk = 1,
               std::optional<std::size_t> failAt = std::nullopt) {
    auto input = streamOf(std::move(bytes), chunk, failAt);
    return runtime::runBlocking(readUntilError(input, withSequenceNumber));
}

// Only EndOfDataException counts as a clean end; any other error, an injected one included, does
// not.
bool endedCleanly(const Decoded& decoded) {
    try {
        std::rethrow_exception(decoded.end);
    } catch (const runtime::EndOfDataException&) {
        return true;
    } catch (...) {
        return false;
    }
}

TEST(ReadMessage, DecodesHeadersAsTheyAre) {
    struct Case {
        const char* name;
        SequenceNumbers withSequenceNumber;
        Bytes stream;
        std::vector<Frame> frames;
    };
    // Length 0x0A less the 7-byte numbered header leaves 3 payload bytes, and 0x08 less the 5-byte
    // unnumbered header also leaves 3. Lengths below the header size still consume a whole header
    // and give an empty payload, so the next frame starts right after it.
    const Case cases[] = {
        {"numbered state",
         SequenceNumbers::with,
         {0x0A, 0x00, 0x01, 0x03, 0x2A, 0x00, 0x01, 0xA1, 0xA2, 0xA3},
         {{{1, 3, 1, 42}, {0xA1, 0xA2, 0xA3}}}},
        {"unnumbered feedback",
         SequenceNumbers::without,
         {0x08, 0x00, 0x01, 0x03, 0x02, 0x40, 0xFF, 0x01},
         {{{1, 3, 2, 0}, {0x40, 0xFF, 0x01}}}},
        {"signed type and versions, unsigned sequence number",
         SequenceNumbers::with,
         {0x07, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF},
         {{{-128, -1, -1, 65535}, {}}}},
        {"a length one short of the numbered header",
         SequenceNumbers::with,
         {0x06, 0x00, 0x01, 0x03, 0x2A, 0x00, 0x01, /* next */ 0x08, 0x00, 0x01, 0x03, 0x2B, 0x00, 0x01, 0x77},
         {{{1, 3, 1, 42}, {}}, {{1, 3, 1, 43}, {0x77}}}},
        {"lengths 0 to 5 without sequence numbers",
         SequenceNumbers::without,
         {0x00, 0x00, 1, 3, 1, 0x01, 0x00, 1, 3, 1, 0x02, 0x00, 1, 3, 1, 0x03, 0x00, 1, 3, 1, 0x04, 0x00, 1, 3, 1,
          0x05, 0x00, 1, 3, 1, 0x06, 0x00, 1, 3, 1, 0x99},
         {{{1, 3, 1, 0}, {}},
          {{1, 3, 1, 0}, {}},
          {{1, 3, 1, 0}, {}},
          {{1, 3, 1, 0}, {}},
          {{1, 3, 1, 0}, {}},
          {{1, 3, 1, 0}, {}},
          {{1, 3, 1, 0}, {0x99}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs once at one byte per read and once all at once, so decoding must not
        // depend on how the reads split.
        for (const std::size_t chunk : {std::size_t{1}, std::size_t{1024}}) {
            const auto decoded = decode(c.stream, c.withSequenceNumber, chunk);
            EXPECT_EQ(decoded.frames, c.frames);
            EXPECT_TRUE(endedCleanly(decoded));
        }
    }
}

TEST(ReadMessage, AnEarlyEndDeliversNothing) {
    const Bytes frame = {0x0A, 0x00, 0x01, 0x03, 0x2A, 0x00, 0x01, 0xA1, 0xA2, 0xA3};
    // Every cut from 1 to 9 bytes ends inside the header or the payload; none may yield a frame,
    // and the stream's own end is the error.
    for (std::size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE(cut);
        const auto decoded = decode(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)),
                                    SequenceNumbers::with);
        EXPECT_TRUE(decoded.frames.empty());
        EXPECT_TRUE(endedCleanly(decoded));
    }
}

TEST(ReadMessage, FailsAtEveryStepWithoutDeliveringAPartialFrame) {
    const Bytes first = {0x0A, 0x00, 0x01, 0x03, 0x2A, 0x00, 0x01, 0xA1, 0xA2, 0xA3};
    const Bytes shortLength = {0x06, 0x00, 0x01, 0x03, 0x2B, 0x00, 0x01};
    const Bytes last = {0x08, 0x00, 0x01, 0x03, 0x2C, 0x00, 0xFF, 0x5A};
    const auto stream = concat({first, shortLength, last});
    // The frames end at bytes 10, 17 and 25; the middle one has length 6, below its 7-byte header,
    // so it has no payload.
    const std::vector<std::pair<std::size_t, Frame>> frameEnds = {
        {first.size(), {{1, 3, 1, 42}, {0xA1, 0xA2, 0xA3}}},
        {first.size() + shortLength.size(), {{1, 3, 1, 43}, {}}},
        {stream.size(), {{1, 3, -1, 44}, {0x5A}}},
    };

    // One byte per read, so the read numbered `failAt` would have brought byte `failAt`.
    for (std::size_t failAt = 0; failAt <= stream.size(); ++failAt) {
        SCOPED_TRACE(failAt);
        const auto decoded = decode(stream, SequenceNumbers::with, 1, failAt);
        std::vector<Frame> complete;
        for (const auto& [end, frame] : frameEnds) {
            // With failAt 17, reads 0 to 16 delivered 17 bytes, so the first two frames are
            // complete and the third is not.
            if (end <= failAt) complete.push_back(frame);
        }
        EXPECT_EQ(decoded.frames, complete);
        // Even at failAt 25 the injected error comes first, because read 25 is the next header
        // read after the last byte.
        EXPECT_EQ(runtime::describe(decoded.end), "injected failure");
    }
}

Task<std::vector<Bytes>> readPartlyThenWhole(ByteReadStream& input) {
    std::vector<Bytes> seen;
    seen.push_back(co_await readMessage(input, SequenceNumbers::without,
                                        [](const ReceivedMessage&, ByteBuffer& payload) {
                                            // Reads only 3 of the 10 payload bytes; the other 7
                                            // must still leave the stream.
                                            return bytesOf(payload.readBytes(3));
                                        }));
    // The second frame lines up only if the first frame's unread bytes were drained.
    auto next = co_await readMessage(input, SequenceNumbers::without);
    seen.push_back(bytesOf(next.data));
    co_return seen;
}

TEST(ReadMessage, StaysAlignedHoweverLittleTheHandlerReads) {
    // Length 15 less the 5-byte header gives 10 payload bytes, and length 6 gives the single byte
    // 0xEE; reads of 4 bytes straddle the frame boundary.
    auto input = streamOf(concat({{0x0F, 0x00, 0x01, 0x03, 0x01}, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                                  {0x06, 0x00, 0x01, 0x03, 0x02, 0xEE}}),
                          4);
    const auto seen = runtime::runBlocking(readPartlyThenWhole(input));
    EXPECT_EQ(seen, (std::vector<Bytes>{{0, 1, 2}, {0xEE}}));
}

Task<void> readWithFailingHandler(ByteReadStream& input) {
    co_await readMessage(input, SequenceNumbers::without, [](const ReceivedMessage&, ByteBuffer& payload) {
        payload.readBytes(12);  // a state payload that is too short
    });
}

TEST(ReadMessage, HandlerErrorsPassThrough) {
    // Length 7 leaves a 2-byte payload, so asking for 12 raises EndOfDataException inside the
    // handler, and readMessage lets it out unchanged.
    auto input = streamOf({0x07, 0x00, 0x01, 0x03, 0x01, 0xAA, 0xBB});
    EXPECT_THROW(runtime::runBlocking(readWithFailingHandler(input)), runtime::EndOfDataException);
}

Task<ReceivedMessageWithData> readHello(ByteReadStream& input) {
    co_return co_await readMessage(input, SequenceNumbers::with);
}

TEST(ReadMessage, CopiesThePayloadOut) {
    // Length 15 less the 7-byte numbered header leaves 8 payload bytes; the sequence number and
    // the type are both 0.
    auto input = streamOf({0x0F, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71});
    const auto hello = runtime::runBlocking(readHello(input));
    EXPECT_EQ(hello.message, (ReceivedMessage{1, 3, 0, 0}));
    EXPECT_EQ(bytesOf(hello.data), (Bytes{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}));
}

}  // namespace
}  // namespace com::kestrova::common::core::connection
