#include "desktop/notices/DesktopNoticesProvider.hpp"

#include "desktop/notices/testing/NoticesFolder.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using com::marvolde::common::licenses::License;
using com::marvolde::common::licenses::Notice;
using runtime::runBlocking;
using runtime::ThreadPool;
using ::testing::ElementsAre;

class DesktopNoticesProviderTest : public ::testing::Test {
protected:
    std::string failure() {
        try {
            runBlocking(provider.get());
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }

    ThreadPool io{"io", 2};
    ThreadPool workers{"default", 2};
    NoticesFolder folder;
    DesktopNoticesProvider provider{{io, workers, workers, workers}, folder.path()};
};

TEST_F(DesktopNoticesProviderTest, ReadsTheFourLicencesAndTheListWithLfLineEnds) {
    folder.writeAll(R"([{"name":"json","url":"https://a","copyright":"(c) A","license":"BSD 3-Clause License"}])");
    folder.write("notices/license_bsd3.txt", "Redistribution\r\nand use\r\n\r\nend\r");

    EXPECT_THAT(runBlocking(provider.get()),
                ElementsAre(Notice{"json", "https://a", "(c) A", License{"BSD 3-Clause License", "Redistribution\nand use\n\nend\r"}}));
}

TEST_F(DesktopNoticesProviderTest, FileLargerThanAChunkArrivesWholeAndInOrder) {
    std::string written;
    std::string expected;
    for (int line = 0; written.size() < 3 * 4096; ++line) {
        written += "line " + std::to_string(line) + " of the licence\r\n";
        expected += "line " + std::to_string(line) + " of the licence\n";
    }
    folder.write("notices/license_mit.txt", written);

    EXPECT_EQ(runBlocking(provider.readLicenseText("notices/license_mit.txt")), expected);
}

TEST_F(DesktopNoticesProviderTest, MalformedUtf8BecomesReplacementCharacters) {
    folder.write("notices/license_mit.txt", "a\xC3\x28z");

    EXPECT_EQ(runBlocking(provider.readLicenseText("notices/license_mit.txt")), "a\uFFFD(z");
}

TEST_F(DesktopNoticesProviderTest, MissingFileFailsWithItsFullPath) {
    folder.writeAll("[]");
    std::filesystem::remove(folder.path() / "notices/license_lgpl_2.1.txt");
    EXPECT_EQ(failure(), "Failed to read from " + (folder.path() / "notices/license_lgpl_2.1.txt").string());

    folder.writeAll("[]");
    std::filesystem::remove(folder.path() / "notices/notices.json");
    EXPECT_EQ(failure(), "Failed to read from " + (folder.path() / "notices/notices.json").string());
}

TEST_F(DesktopNoticesProviderTest, UnreadableFileFailsAfterWhatWasRead) {
    // A folder opens but cannot be read.
    std::filesystem::create_directory(folder.path() / "notices/folder.txt");
    try {
        runBlocking(provider.readLicenseText("notices/folder.txt"));
        FAIL() << "read";
    } catch (const runtime::IoException& error) {
        EXPECT_EQ(error.message(), "Failed to read from " + (folder.path() / "notices/folder.txt").string());
    }
}

TEST(ShippedNotices, EveryEntryNamesOneOfTheFourLicencesAndEveryTextIsThere) {
    ThreadPool io{"io", 2};
    ThreadPool workers{"default", 2};
    DesktopNoticesProvider shipped({io, workers, workers, workers}, KESTROVA_SOURCE_DIR);

    const std::vector<Notice> notices = runBlocking(shipped.get());

    ASSERT_FALSE(notices.empty());
    for (const Notice& notice : notices) {
        EXPECT_FALSE(notice.url.empty() || notice.copyright.empty()) << notice.name;
        EXPECT_GT(notice.license.text.size(), 500U) << notice.license.name;
    }
}

}  // namespace
