#pragma once
/// An in-memory byte buffer read from the front and written at the back.
///
///   ByteBuffer frame;
///   frame.writeShortLittleEndian(8);
///   frame.writeByte(1);
///   auto length = frame.readShortLittleEndian();
///
/// A buffer either owns its bytes or views bytes that someone else owns
/// (`ByteBuffer::view`, for parsing in place); a view can only be read.
/// Reads past the end raise `EndOfDataException`. Thread-safety: one thread
/// at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::vector<std::uint8_t> bytes);
    ByteBuffer(std::initializer_list<std::uint8_t> bytes);

    /// A read-only buffer over bytes that outlive it.
    static ByteBuffer view(std::span<const std::uint8_t> bytes);

    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    /// Bytes not read yet.
    std::size_t remaining() const noexcept { return size_ - position_; }
    bool empty() const noexcept { return remaining() == 0; }
    /// The unread bytes, without consuming them.
    std::span<const std::uint8_t> unread() const noexcept { return {data_ + position_, remaining()}; }

    std::uint8_t readByte();
    std::int8_t readSignedByte() { return static_cast<std::int8_t>(readByte()); }
    std::uint16_t readShortLittleEndian();
    std::int16_t readSignedShortLittleEndian() { return static_cast<std::int16_t>(readShortLittleEndian()); }
    /// Exactly `count` bytes, as a new owning buffer.
    ByteBuffer readBytes(std::size_t count);
    void readInto(std::span<std::uint8_t> target);
    void discard(std::size_t count);
    void discardRemaining() noexcept { position_ = size_; }
    /// A private copy of the unread bytes; this buffer is left as it was.
    ByteBuffer copy() const;

    void writeByte(std::uint8_t value);
    void writeShortLittleEndian(std::uint16_t value);
    void writeBytes(std::span<const std::uint8_t> bytes);
    /// UTF-8 text, without terminator.
    void writeText(std::string_view text);
    /// Moves every unread byte of `source` to the end of this buffer; `source` is empty afterwards.
    void writeAll(ByteBuffer& source);

    /// Identity text form, "ByteBuffer@<address>".
    std::string toString() const;

private:
    void ensureReadable(std::size_t count) const;
    std::vector<std::uint8_t>& writable();

    std::vector<std::uint8_t> owned_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    bool isView_ = false;
};

}  // namespace runtime
