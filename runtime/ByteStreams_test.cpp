/*
 * Tests ByteReadStream and ByteWriteStream against two fake endpoints: SlicedSource, which hands
 * out a fixed string a few bytes per read so that line ends and exact reads straddle refills, and
 * RecordingSink, which keeps a copy of each writeAll call. Each test drives its coroutine to
 * completion with runBlocking and checks the bytes, lines or exceptions that come out.
 */
#include "runtime/ByteStreams.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace runtime {
namespace {

// Hands out its bytes in slices of a fixed size, to exercise refills at every boundary.
class SlicedSource final : public ByteSource {
public:
    SlicedSource(std::string bytes, std::size_t slice) : bytes_(std::move(bytes)), slice_(slice) {}

    Task<std::size_t> readSome(std::span<std::uint8_t> target) override {
        // Takes the least of the slice, the room in target and the bytes left, so "abc" in slices
        // of 2 gives 2, then 1, then 0. The 0 at the end is the ByteSource signal for the end of
        // the data.
        auto count = std::min({slice_, target.size(), bytes_.size() - position_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), count, target.begin());
        position_ += count;
        co_return count;
    }

private:
    std::string bytes_;
    std::size_t slice_;
    std::size_t position_ = 0;
};

std::vector<std::optional<std::string>> readAllLines(const std::string& text, std::size_t slice) {
    return runBlocking([](std::string text, std::size_t slice) -> Task<std::vector<std::optional<std::string>>> {
        // The 4-byte buffer is shorter than the longest test line, so one readLine spans several
        // refills.
        ByteReadStream input(std::make_shared<SlicedSource>(text, slice), 4);
        std::vector<std::optional<std::string>> lines;
        for (;;) {
            auto line = co_await input.readLine();
            lines.push_back(line);
            // The nullopt that marks the end is pushed too, so every expected list ends with
            // nullopt.
            if (!line) co_return lines;
        }
    }(text, slice));
}

TEST(ByteReadStream, LinesEndAtCrLfCrLfOrTheEndWhereverTheReadsSplitThem) {
    using Lines = std::vector<std::optional<std::string>>;
    const struct {
        std::string text;
        Lines lines;
    } cases[] = {
        {"", {std::nullopt}},
        {"a\nb\rc\r\nd", {"a", "b", "c", "d", std::nullopt}},
        {"\r\n\n", {"", "", std::nullopt}},
        {"\r\r\n", {"", "", std::nullopt}},
        {"long line here\r", {"long line here", std::nullopt}},
    };
    for (const auto& c : cases) {
        // Slice 1 splits every CR LF pair across reads; 100 hands each text over in a single read.
        for (std::size_t slice : {1u, 2u, 3u, 100u}) {
            EXPECT_EQ(readAllLines(c.text, slice), c.lines) << '"' << c.text << "\" in slices of " << slice;
        }
    }
}

TEST(ByteReadStream, ExactReadsFailWithEndOfDataWhenTheDataEndsEarly) {
    runBlocking([]() -> Task<void> {
        // Traced: readByte gives 'a', readExact(2) gives "bc", and discardExact(3) drops "def".
        // That leaves "gh", so readRemaining holds 2 bytes and the last readByte finds the end.
        ByteReadStream input(std::make_shared<SlicedSource>("abcdefgh", 3), 4);
        EXPECT_EQ(co_await input.readByte(), 'a');
        auto two = co_await input.readExact(2);
        EXPECT_EQ(two.readByte(), 'b');
        co_await input.discardExact(3);
        auto rest = co_await input.readRemaining();
        EXPECT_EQ(rest.remaining(), 2u);
        EXPECT_THROW(co_await input.readByte(), EndOfDataException);
    }());
    runBlocking([]() -> Task<void> {
        ByteReadStream input(std::make_shared<SlicedSource>("abc", 1), 2);
        // Only 3 of the 4 requested bytes exist.
        EXPECT_THROW(co_await input.readExact(4), EndOfDataException);
    }());
}

class RecordingSink final : public ByteSink {
public:
    Task<void> writeAll(std::span<const std::uint8_t> bytes) override {
        writes.emplace_back(bytes.begin(), bytes.end());
        co_return;
    }
    void close() override { closed = true; }

    std::vector<std::vector<std::uint8_t>> writes;
    bool closed = false;
};

TEST(ByteWriteStream, WritesTakeEffectOnlyOnFlush) {
    auto sink = std::make_shared<RecordingSink>();
    runBlocking([](std::shared_ptr<RecordingSink> sink) -> Task<void> {
        ByteWriteStream output(sink);
        ByteBuffer frame{1, 2};
        output.write(frame);
        output.write(std::vector<std::uint8_t>{3});
        EXPECT_TRUE(sink->writes.empty());
        // The ByteBuffer overload of write moves the unread bytes out of frame.
        EXPECT_TRUE(frame.empty());
        co_await output.flush();
        co_await output.flush();
        output.close();
    }(sink));
    // A single recorded write shows that the two writes were joined into one writeAll and that the
    // second, empty flush made no call.
    EXPECT_EQ(sink->writes, (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}}));
    EXPECT_TRUE(sink->closed);
}

}  // namespace
}  // namespace runtime
