/*
 * Feeds each case's chunks through a fresh CrLfToLf and compares the joined output with the
 * expected text.
 */
#include "desktop/notices/LineEnds.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CrLfToLf, JoinsPairsAlsoAcrossChunksAndKeepsLoneCarriageReturns) {
    struct Case {
        std::vector<std::string> chunks;
        std::string converted;
    };
    // For {"\r", "\r", "\n"} the first CR is held, then written as lone when the second arrives;
    // the second is held in turn and dropped before the final LF, giving "\r\n".
    const Case cases[] = {
        {{"a\r\nb\r\n"}, "a\nb\n"},
        {{"a\r", "\nb"}, "a\nb"},
        {{"a\r", "b"}, "a\rb"},
        {{"a\r"}, "a\r"},
        {{"\r", "\r", "\n"}, "\r\n"},
        {{"\n\r\r\n"}, "\n\r\n"},
        {{"plain"}, "plain"},
    };
    for (const Case& c : cases) {
        CrLfToLf lineEnds;
        std::string out;
        auto append = [&out](std::span<const std::uint8_t> bytes) { out.append(bytes.begin(), bytes.end()); };
        // Each chunk is a copy because the conversion rewrites its bytes in place.
        for (std::string chunk : c.chunks) {
            lineEnds.convert(std::span(reinterpret_cast<std::uint8_t*>(chunk.data()), chunk.size()), append);
        }
        lineEnds.finish(append);
        EXPECT_EQ(out, c.converted) << ::testing::PrintToString(c.chunks);
    }
}

}  // namespace
