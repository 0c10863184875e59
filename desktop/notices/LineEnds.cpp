/*
 * Compacts a chunk in place, dropping each CR that an LF follows; convert and finish in the header
 * release any CR held back.
 */
#include "desktop/notices/LineEnds.hpp"

std::span<const std::uint8_t> CrLfToLf::loneCr() noexcept {
    static constexpr std::uint8_t bytes[] = {cr};
    return bytes;
}

std::span<const std::uint8_t> CrLfToLf::convertInPlace(std::span<std::uint8_t> chunk) noexcept {
    std::size_t out = 0;
    for (std::size_t in = 0; in < chunk.size(); ++in) {
        if (chunk[in] == cr) {
            // A trailing CR is not copied here; convert writes it later, once the next chunk shows
            // whether an LF follows.
            if (in + 1 == chunk.size()) {
                heldCr_ = true;
                break;
            }
            if (chunk[in + 1] == lf) continue;  // the LF that follows stays
        }
        chunk[out++] = chunk[in];
    }
    return chunk.first(out);
}
