/*
 * Checks the record forms of both message types: exact text, exact hashes and equality, with the
 * payload compared by identity.
 */
#include "common/core/connection/ReceivedMessage.hpp"

#include <gtest/gtest.h>

#include "common/core/connection/ReceivedMessageWithData.hpp"

namespace com::kestrova::common::core::connection {
namespace {

TEST(ReceivedMessage, PrintsAndHashesSignedVersionsAndUnsignedSequence) {
    struct Case {
        ReceivedMessage message;
        std::int32_t hash;
        const char* text;
    };
    // The hashes fold the fields as h × 31 + field from 0: ((1 × 31 + 3) × 31 + 1) × 31 + 7 =
    // 32712. With -1, -128, -1 and 65535, the signed fields enter as negatives and give -87295.
    const Case cases[] = {
        {{1, 3, 1, 7}, 32712, "ReceivedMessage(majorVersion=1, minorVersion=3, type=1, sequenceNumber=7)"},
        {{-1, -128, -1, 65535},
         -87295,
         "ReceivedMessage(majorVersion=-1, minorVersion=-128, type=-1, sequenceNumber=65535)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.toString(), c.text);
        EXPECT_EQ(c.message.hashCode(), c.hash);
        EXPECT_EQ(c.message, ReceivedMessage(c.message));
    }
    // A difference in the sequence number alone breaks equality.
    EXPECT_NE((ReceivedMessage{1, 3, 1, 7}), (ReceivedMessage{1, 3, 1, 8}));
}

TEST(ReceivedMessageWithData, ComparesThePayloadByIdentity) {
    const ReceivedMessage header{1, 3, 0, 0};
    const ReceivedMessageWithData first{header, runtime::ByteBuffer{1, 2}};
    const ReceivedMessageWithData second{header, runtime::ByteBuffer{1, 2}};
    EXPECT_EQ(first, first);
    // Equal headers and equal bytes still differ, because the two payloads are separate buffers.
    EXPECT_NE(first, second);
    // 31 x the header's hash (((1 x 31 + 3) x 31 + 0) x 31 + 0) + the payload's identity hash.
    for (const auto* record : {&first, &second}) {
        // The sum is computed unsigned so that it wraps rather than overflows, then cast back to
        // the signed hash.
        const auto expected = 31U * 32674U + static_cast<std::uint32_t>(com::marvolde::common::utils::identityHash(&record->data));
        EXPECT_EQ(record->hashCode(), static_cast<std::int32_t>(expected));
    }
    EXPECT_EQ(first.toString(), "ReceivedMessageWithData(message=" + header.toString() +
                                    ", data=" + first.data.toString() + ")");
}

}  // namespace
}  // namespace com::kestrova::common::core::connection
