#pragma once
/// Turns CR LF pairs into LF in a text read chunk by chunk, as a text-mode
/// file read does; a pair split across two chunks is joined too.
///
///   CrLfToLf lineEnds;
///   lineEnds.convert(chunk, [&](auto bytes) { output.write(bytes); });  // each chunk, in order
///   lineEnds.finish([&](auto bytes) { output.write(bytes); });          // at the end
///
/// Thread-safety: one reader at a time.

#include <cstdint>
#include <span>
#include <utility>

class CrLfToLf {
public:
    /// Converts `chunk` in place and hands the result to `write`, in one or
    /// two spans. A CR at the chunk's end is held back until the next byte is
    /// known.
    template <class Write>
    void convert(std::span<std::uint8_t> chunk, Write&& write) {
        if (std::exchange(heldCr_, false) && (chunk.empty() || chunk.front() != lf)) write(loneCr());
        write(convertInPlace(chunk));
    }

    /// Hands over a CR still held back after the last chunk.
    template <class Write>
    void finish(Write&& write) {
        if (std::exchange(heldCr_, false)) write(loneCr());
    }

private:
    static constexpr std::uint8_t cr = '\r';
    static constexpr std::uint8_t lf = '\n';

    static std::span<const std::uint8_t> loneCr() noexcept;
    std::span<const std::uint8_t> convertInPlace(std::span<std::uint8_t> chunk) noexcept;

    bool heldCr_ = false;
};
