#pragma once
/// A test byte source that serves fixed bytes a few at a time and can fail
/// one chosen read, to drive decoders through every way a stream can break.
///
///   runtime::ByteReadStream input(std::make_shared<ScriptedByteSource>(bytes, 1, 3));
///   // reads 0, 1 and 2 bring one byte each; read 3 raises IoException("injected failure")
///
/// After the last byte every read reports the end of the data.
/// Thread-safety: one reader at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "runtime/ByteStreams.hpp"
#include "runtime/Errors.hpp"

namespace com::kestrova::common::core::testsupport {

class ScriptedByteSource final : public ::runtime::ByteSource {
public:
    ScriptedByteSource(std::vector<std::uint8_t> bytes, std::size_t chunk,
                       std::optional<std::size_t> failingRead = std::nullopt)
        : bytes_(std::move(bytes)), chunk_(std::max<std::size_t>(chunk, 1)), failingRead_(failingRead) {}

    ::runtime::Task<std::size_t> readSome(std::span<std::uint8_t> target) override {
        if (reads_++ == failingRead_) throw ::runtime::IoException("injected failure");
        const auto count = std::min({chunk_, target.size(), bytes_.size() - position_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, target.begin());
        position_ += count;
        co_return count;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t chunk_;
    std::optional<std::size_t> failingRead_;
    std::size_t position_ = 0;
    std::size_t reads_ = 0;
};

}  // namespace com::kestrova::common::core::testsupport
