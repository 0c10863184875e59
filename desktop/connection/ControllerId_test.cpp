/*
 * Table-driven checks of controllerIdOf.
 */
#include "desktop/connection/ControllerId.hpp"

#include <gtest/gtest.h>

#include <vector>

TEST(ControllerIdTest, TwoLowerCaseDigitsPerByteInOrder) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        const char* id;
    };
    // An empty span gives an empty id. Eight bytes give sixteen digits in the order received, and
    // zero bytes keep both of their digits.
    const Case cases[] = {
        {{}, ""},
        {{0x0A, 0xFF, 0x00}, "0aff00"},
        {{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71}, "0a1b2c3d4e5f6071"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "0000000000000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(controllerIdOf(c.bytes), c.id);
}
