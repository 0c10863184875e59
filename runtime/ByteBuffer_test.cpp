/*
 * Checks little-endian reads and the end-of-data error, moving unread bytes between buffers, and
 * how a view reads in place.
 */
#include "runtime/ByteBuffer.hpp"

#include <gtest/gtest.h>

#include "runtime/Errors.hpp"

namespace runtime {
namespace {

TEST(ByteBuffer, ReadsLittleEndianFromTheFrontAndFailsPastTheEnd) {
    ByteBuffer buffer{0x34, 0x12, 0xFF, 0x80, 0x00};
    EXPECT_EQ(buffer.readShortLittleEndian(), 0x1234);
    EXPECT_EQ(buffer.readSignedByte(), -1);
    // 0x80 then 0x00 give 0x0080 = 128, which is positive because the high byte is zero.
    EXPECT_EQ(buffer.readSignedShortLittleEndian(), 0x0080);
    // The failed read throws before it advances, and the buffer reads as empty.
    EXPECT_THROW(buffer.readByte(), EndOfDataException);
    EXPECT_TRUE(buffer.empty());
}

TEST(ByteBuffer, WriteAllMovesEveryUnreadByte) {
    ByteBuffer payload{1, 2, 3};
    payload.readByte();
    ByteBuffer frame;
    // The short is stored as 0xCD, 0xAB; after one byte was read, payload still holds 2 and 3.
    frame.writeShortLittleEndian(0xABCD);
    frame.writeAll(payload);
    EXPECT_TRUE(payload.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(frame.unread().begin(), frame.unread().end()),
              (std::vector<std::uint8_t>{0xCD, 0xAB, 2, 3}));
}

TEST(ByteBuffer, ViewReadsInPlaceAndRefusesWrites) {
    const std::uint8_t bytes[] = {7, 8};
    auto view = ByteBuffer::view(bytes);
    // A view reads the caller's array itself, without copying.
    EXPECT_EQ(view.unread().data(), bytes);
    EXPECT_EQ(view.readByte(), 7);
    EXPECT_THROW(view.writeByte(1), IllegalStateException);
    auto copy = view.copy();
    EXPECT_EQ(view.remaining(), 1u);
    // The copy has its own storage, and taking it did not consume the view.
    EXPECT_NE(copy.unread().data(), view.unread().data());
}

}  // namespace
}  // namespace runtime
