/*
 * Tests SequenceFilter in three ways: a table of (last, number) pairs, a short run of repeats and
 * late datagrams, and the version bytes that switch the filtering on. Each test reaches its
 * starting number through an unnumbered 1.2 datagram, because accept is the only way to set the
 * last number.
 */
#include "desktop/network/SequenceFilter.hpp"

#include <gtest/gtest.h>

using com::kestrova::common::core::connection::ReceivedMessage;

namespace {

ReceivedMessage datagram(std::uint16_t sequenceNumber, std::int8_t major = 1, std::int8_t minor = 3) {
    return {.majorVersion = major, .minorVersion = minor, .type = 1, .sequenceNumber = sequenceNumber};
}

/// A filter whose last number is `last`, reached the way a phone reaches it.
SequenceFilter filterAfter(std::uint16_t last) {
    SequenceFilter filter;
    // Version 1.2 fails appliesTo (minor 2 < 3), so accept stores the number whatever the filter's
    // state.
    filter.accept(datagram(last, 1, 2));  // unnumbered versions always pass
    return filter;
}

TEST(SequenceFilterTest, ANumberedDatagramMustBeNewerThanTheLastOne) {
    struct Case {
        std::uint16_t last;
        std::uint16_t number;
        bool accepted;
    };
    // Worked cases. {0, 32768} passes: 32768 > 0 and 32768 - 0 < 32769. {32768, 0} fails: 0 <
    // 32768, but the gap 32768 is below 32769. {40000, 7000} passes: 40000 - 7000 = 33000 >=
    // 32769, so it counts as ahead across the wrap. {65535, 32766} passes: the gap is exactly
    // 32769.
    const Case cases[] = {
        {0, 0, false},     {0, 1, true},      {0, 32768, true},     {0, 32769, false},
        {10, 10, false},   {10, 9, false},    {32768, 0, false},    {40000, 7000, true},
        {65534, 0, true},  {65535, 0, true},  {1, 32769, true},     {32769, 1, false},
        {0, 32767, true},  {65535, 32766, true},
    };
    for (const auto& c : cases) {
        auto filter = filterAfter(c.last);
        EXPECT_EQ(filter.accept(datagram(c.number)), c.accepted) << "last " << c.last << ", number " << c.number;
        // A rejected datagram leaves the last number as it was, and an accepted one replaces it.
        EXPECT_EQ(filter.lastSequenceNumber(), c.accepted ? c.number : c.last);
    }
}

TEST(SequenceFilterTest, RepeatsAndLateDatagramsAreDropped) {
    auto filter = filterAfter(4);
    EXPECT_TRUE(filter.accept(datagram(5)));
    EXPECT_FALSE(filter.accept(datagram(5)));
    EXPECT_FALSE(filter.accept(datagram(4)));
    EXPECT_TRUE(filter.accept(datagram(6)));
}

TEST(SequenceFilterTest, DatagramsBeforeVersionOnePointThreeAlwaysPassAndSetTheLastNumber) {
    struct Case {
        std::int8_t major;
        std::int8_t minor;
    };
    // 0x80 and above read as negative version bytes.
    const Case unfiltered[] = {{1, 2}, {0, 3}, {0, 9}, {-128, 3}, {1, -1}};
    // {0, 3} fails major > 0. {-128, 3} is the byte 0x80 read as signed. {1, -1} is minor 0xFF
    // read as -1 < 3. Numbers going backwards and across the wrap still pass, and each one becomes
    // the last number.
    for (const auto& c : unfiltered) {
        auto filter = filterAfter(10);
        for (std::uint16_t number : {10, 9, 0, 65535}) {
            EXPECT_TRUE(filter.accept(datagram(number, c.major, c.minor)));
            EXPECT_EQ(filter.lastSequenceNumber(), number);
        }
    }
    // Number 10 equals the last number 10, so once the filtering applies, each of these versions
    // is dropped.
    const Case filtered[] = {{1, 3}, {1, 4}, {2, 3}, {127, 127}};
    for (const auto& c : filtered) EXPECT_FALSE(filterAfter(10).accept(datagram(10, c.major, c.minor)));
}

}  // namespace
