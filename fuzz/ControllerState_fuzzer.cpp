// Decodes arbitrary payloads as controller states: fewer than 12 bytes must
// fail with the end-of-data error, anything longer must decode from exactly
// the first 12 bytes, and the state must carry those bytes back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/core/ControllerState.hpp"
#include "runtime/ByteBuffer.hpp"
#include "runtime/Errors.hpp"

namespace {

using com::kestrova::common::core::ControllerState;

void require(bool condition) {
    if (!condition) std::abort();
}

/// The button word of a state, bit 11 left clear.
std::uint16_t buttonWord(const ControllerState& state) {
    const bool buttons[16] = {
        state.up, state.down, state.left, state.right, state.start, state.back, state.leftThumb, state.rightThumb,
        state.leftShoulder, state.rightShoulder, state.guide,
        false,  // bit 11 carries nothing
        state.a, state.b, state.x, state.y,
    };
    std::uint16_t word = 0;
    for (unsigned bit = 0; bit < 16; ++bit) word |= static_cast<std::uint16_t>(buttons[bit] ? 1U << bit : 0U);
    return word;
}

std::int16_t signedShort(const std::uint8_t* bytes) {
    return static_cast<std::int16_t>(bytes[0] | bytes[1] << 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto payload = runtime::ByteBuffer::view(std::span(data, size));
    try {
        const auto state = ControllerState::deserialize(payload);
        require(size >= 12);
        require(payload.remaining() == size - 12);
        require(buttonWord(state) == (static_cast<std::uint16_t>(data[0] | data[1] << 8) & ~0x0800U));
        require(state.leftThumbX == signedShort(data + 2));
        require(state.leftThumbY == signedShort(data + 4));
        require(state.rightThumbX == signedShort(data + 6));
        require(state.rightThumbY == signedShort(data + 8));
        require(static_cast<std::uint8_t>(state.leftTrigger) == data[10]);
        require(static_cast<std::uint8_t>(state.rightTrigger) == data[11]);
        require(state == ControllerState(state) && state.hashCode() == ControllerState(state).hashCode());
        require(!state.toString().empty());
    } catch (const runtime::EndOfDataException&) {
        require(size < 12);
    }
    return 0;
}
