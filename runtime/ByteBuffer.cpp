/*
 * Holds bytes in a single span described by data_ and size_, with a read position. The span points
 * either into the owned vector or, for a view, at the caller's bytes. Each read first checks
 * remaining() through ensureReadable and then advances position_. Each write goes through
 * writable, which refuses views and rewinds a fully read buffer; the write then refreshes data_
 * and size_, because growing the vector may move its storage.
 */
#include "runtime/ByteBuffer.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "runtime/Errors.hpp"

namespace runtime {

// owned_ is declared first, so it is already filled when data_ and size_ read it.
ByteBuffer::ByteBuffer(std::vector<std::uint8_t> bytes)
    : owned_(std::move(bytes)), data_(owned_.data()), size_(owned_.size()) {}

ByteBuffer::ByteBuffer(std::initializer_list<std::uint8_t> bytes)
    : ByteBuffer(std::vector<std::uint8_t>(bytes)) {}

// owned_ stays empty; isView_ is what makes writable throw.
ByteBuffer ByteBuffer::view(std::span<const std::uint8_t> bytes) {
    ByteBuffer buffer;
    buffer.data_ = bytes.data();
    buffer.size_ = bytes.size();
    buffer.isView_ = true;
    return buffer;
}

// The members start at their defaults, then take everything from other.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept { *this = std::move(other); }

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this == &other) return *this;
    isView_ = other.isView_;
    owned_ = std::move(other.owned_);
    // A view keeps the caller's pointer, while an owning buffer points into its own moved vector.
    data_ = isView_ ? other.data_ : owned_.data();
    size_ = other.size_;
    position_ = other.position_;
    // Leaves other as an empty owning buffer that can still be written.
    other.owned_.clear();
    other.data_ = nullptr;
    other.size_ = other.position_ = 0;
    other.isView_ = false;
    return *this;
}

void ByteBuffer::ensureReadable(std::size_t count) const {
    // Compares against remaining() and not position_ + count, so a huge count cannot wrap around.
    if (remaining() < count) {
        throw EndOfDataException("Premature end of data: needed " + std::to_string(count) +
                                 " bytes, " + std::to_string(remaining()) + " left");
    }
}

std::uint8_t ByteBuffer::readByte() {
    ensureReadable(1);
    return data_[position_++];
}

std::uint16_t ByteBuffer::readShortLittleEndian() {
    ensureReadable(2);
    // The low byte comes first: 0x34 then 0x12 give 0x1234.
    auto value = static_cast<std::uint16_t>(data_[position_] | (data_[position_ + 1] << 8));
    position_ += 2;
    return value;
}

ByteBuffer ByteBuffer::readBytes(std::size_t count) {
    ensureReadable(count);
    // The bytes are copied, so the result owns them even when this buffer is a view.
    ByteBuffer result(std::vector<std::uint8_t>(data_ + position_, data_ + position_ + count));
    position_ += count;
    return result;
}

void ByteBuffer::readInto(std::span<std::uint8_t> target) {
    ensureReadable(target.size());
    // Skipped for an empty target, since data_ can be null in an empty buffer.
    if (!target.empty()) std::memcpy(target.data(), data_ + position_, target.size());
    position_ += target.size();
}

void ByteBuffer::discard(std::size_t count) {
    ensureReadable(count);
    position_ += count;
}

ByteBuffer ByteBuffer::copy() const {
    auto bytes = unread();
    return ByteBuffer(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t>& ByteBuffer::writable() {
    if (isView_) throw IllegalStateException("A view of bytes cannot be written");
    // A buffer that was never read is not touched. After 3 bytes are written and all 3 read, the
    // next write starts again at index 0. A partly read buffer keeps its read bytes at the front
    // and grows.
    if (position_ > 0 && position_ == size_) {
        // Everything was read: start again at the front instead of growing.
        owned_.clear();
        position_ = 0;
    }
    return owned_;
}

void ByteBuffer::writeByte(std::uint8_t value) {
    auto& bytes = writable();
    bytes.push_back(value);
    // push_back may reallocate, so the pointer and size are taken again.
    data_ = bytes.data();
    size_ = bytes.size();
}

void ByteBuffer::writeShortLittleEndian(std::uint16_t value) {
    // Low byte first, matching readShortLittleEndian.
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)};
    writeBytes(bytes);
}

void ByteBuffer::writeBytes(std::span<const std::uint8_t> source) {
    auto& bytes = writable();
    bytes.insert(bytes.end(), source.begin(), source.end());
    data_ = bytes.data();
    size_ = bytes.size();
}

void ByteBuffer::writeText(std::string_view text) {
    writeBytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void ByteBuffer::writeAll(ByteBuffer& source) {
    // Appends the unread span, then marks it as consumed in source.
    writeBytes(source.unread());
    source.discardRemaining();
}

std::string ByteBuffer::toString() const {
    char text[40];
    // 40 characters hold the prefix plus any printed pointer.
    std::snprintf(text, sizeof text, "ByteBuffer@%p", static_cast<const void*>(this));
    return text;
}

}  // namespace runtime
