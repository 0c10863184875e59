/*
 * Checks that getExecutablePath gives this test binary's absolute path, an existing regular file,
 * and the same result when called again.
 */
#include "desktop/context/ExecutablePath.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ExecutablePath, IsThisTestProgramEveryTime) {
    const auto path = getExecutablePath();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), "kestrova_desktop_context_test");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_EQ(getExecutablePath(), path);
}

}  // namespace
