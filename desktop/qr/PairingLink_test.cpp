/*
 * Checks that a pairing link puts each address, followed by an underscore, and then the port into
 * the "c" query after the prefix. It also checks that the configured prefix parses as an absolute
 * URI with a host and with no path, query, port or user info, and that the product page parses.
 */
#include "desktop/qr/PairingLink.hpp"

#include "desktop/BuildSettings.hpp"

#include <boost/url/parse.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PairingLink, EveryAddressFollowedByAnUnderscoreThenThePort) {
    struct Case {
        std::vector<std::string> addresses;
        std::string link;
    };
    const Case cases[] = {
        {{}, "https://kestrova.example?c=51234"},
        {{"192.168.1.20"}, "https://kestrova.example?c=192.168.1.20_51234"},
        {{"192.168.1.20", "10.0.0.5"}, "https://kestrova.example?c=192.168.1.20_10.0.0.5_51234"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pairingLink("https://kestrova.example", c.addresses, 51234), c.link);
    }
}

TEST(PairingLink, ConfiguredPrefixIsSchemeAndHostOnly) {
    auto prefix = boost::urls::parse_absolute_uri(qrLinkPrefix);
    ASSERT_TRUE(prefix) << qrLinkPrefix;
    EXPECT_FALSE(prefix->host().empty());
    EXPECT_TRUE(prefix->encoded_path().empty()) << "no path and no trailing /";
    EXPECT_FALSE(prefix->has_query());
    EXPECT_FALSE(prefix->has_port());
    EXPECT_FALSE(prefix->has_userinfo());
    EXPECT_TRUE(boost::urls::parse_absolute_uri(productPage)) << productPage;
}

}  // namespace
