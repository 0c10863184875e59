/*
 * Checks DesktopNoticesProvider against a temporary notices folder. Each fixture runs the provider
 * on its own io and worker pools and, at teardown, expects every producer on the io pool to have
 * ended. Line ends, chunk boundaries, malformed UTF-8 and missing files are checked through the
 * public reads. A pseudo-terminal that hangs up produces a read error partway through a file, and
 * the checked-in notices folder is read as it ships.
 */
#include "desktop/notices/DesktopNoticesProvider.hpp"

#include "desktop/context/ExecutablePath.hpp"
#include "desktop/notices/testing/NoticesFolder.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/TasksEnded.hpp"
#include "platform/posix/testing/OpenDescriptors.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace {

using com::marvolde::common::licenses::License;
using com::marvolde::common::licenses::Notice;
using runtime::ByteReadStream;
using runtime::runBlocking;
using runtime::ThreadPool;
using ::testing::ElementsAre;

class DesktopNoticesProviderTest : public ::testing::Test {
protected:
    // A file's producer ends a moment after its reader has seen the end of the file.
    void TearDown() override { EXPECT_TRUE(tasksEnded(io)) << "a producer still runs"; }

    // Runs the whole provider and returns the message of what it throws, or "(no error)" when it
    // completes.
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
    // io is the first dispatcher, the one readFile's producers run on; the other three share one
    // pool.
    DesktopNoticesProvider provider{{io, workers, workers, workers}, folder.path()};
};

TEST_F(DesktopNoticesProviderTest, ReadsTheFourLicencesAndTheListWithLfLineEnds) {
    folder.writeAll(R"([{"name":"json","url":"https://a","copyright":"(c) A","license":"BSD 3-Clause License"}])");
    // The final lone CR has no LF after it, so it is expected to stay a CR.
    folder.write("notices/license_bsd3.txt", "Redistribution\r\nand use\r\n\r\nend\r");

    EXPECT_THAT(runBlocking(provider.get()),
                ElementsAre(Notice{"json", "https://a", "(c) A", License{"BSD 3-Clause License", "Redistribution\nand use\n\nend\r"}}));
}

TEST_F(DesktopNoticesProviderTest, FileLargerThanAChunkArrivesWholeAndInOrder) {
    std::string written;
    std::string expected;
    // More than 3 * 4096 bytes, so the text spans at least four chunks and a CR LF pair may fall
    // across a chunk boundary.
    for (int line = 0; written.size() < 3 * 4096; ++line) {
        written += "line " + std::to_string(line) + " of the licence\r\n";
        expected += "line " + std::to_string(line) + " of the licence\n";
    }
    folder.write("notices/license_mit.txt", written);

    EXPECT_EQ(runBlocking(provider.readLicenseText("notices/license_mit.txt")), expected);
}

TEST_F(DesktopNoticesProviderTest, MalformedUtf8BecomesReplacementCharacters) {
    // The byte after the 0xC3 lead is '(', not a continuation byte, so only the lead becomes
    // U+FFFD and '(' survives.
    folder.write("notices/license_mit.txt", "a\xC3\x28z");

    EXPECT_EQ(runBlocking(provider.readLicenseText("notices/license_mit.txt")), "a\uFFFD(z");
}

TEST_F(DesktopNoticesProviderTest, MissingFileFailsWithItsFullPath) {
    // Two cases: first a licence file is gone, then the list itself. Each message names the full
    // path of the file that was removed.
    folder.writeAll("[]");
    std::filesystem::remove(folder.path() / "notices/license_lgpl_2.1.txt");
    EXPECT_EQ(failure(), "Failed to read from " + (folder.path() / "notices/license_lgpl_2.1.txt").string());

    folder.writeAll("[]");
    std::filesystem::remove(folder.path() / "notices/notices.json");
    EXPECT_EQ(failure(), "Failed to read from " + (folder.path() / "notices/notices.json").string());
}

TEST_F(DesktopNoticesProviderTest, WithoutAFolderReadsBesideTheExecutable) {
    DesktopNoticesProvider besideExecutable{{io, workers, workers, workers}};
    // With no folder, the path is resolved against the executable's folder, and the failure
    // reaches runBlocking as an IoException.
    try {
        runBlocking(besideExecutable.readLicenseText("notices/absent.txt"));
        FAIL() << "read";
    } catch (const runtime::IoException& error) {
        EXPECT_EQ(error.message(),
                  "Failed to read from " + (getExecutablePath().parent_path() / "notices/absent.txt").string());
    }
}

/// A pseudo-terminal in raw mode: a file whose reader gets the bytes sent
/// here and then, once this end hangs up, a read error (EIO).
class HangingUpTerminal {
public:
    // Each failed step returns early with device_ still -1, so ready() reports the terminal as
    // unusable.
    HangingUpTerminal() {
        controller_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        // grantpt and unlockpt must succeed before the device side can be opened by its name.
        if (controller_ < 0 || ::grantpt(controller_) != 0 || ::unlockpt(controller_) != 0) return;
        char name[64] = {};
        if (::ptsname_r(controller_, name, sizeof name) != 0) return;
        path_ = name;
        // Held open to set raw mode and to watch the unread input.
        device_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode, so the terminal passes the bytes through without line processing.
        termios mode{};
        if (device_ < 0 || ::tcgetattr(device_, &mode) != 0) return;
        ::cfmakeraw(&mode);
        ::tcsetattr(device_, TCSANOW, &mode);
    }
    HangingUpTerminal(const HangingUpTerminal&) = delete;
    HangingUpTerminal& operator=(const HangingUpTerminal&) = delete;
    ~HangingUpTerminal() {
        hangUp();
        if (device_ >= 0) ::close(device_);
    }

    bool ready() const { return device_ >= 0; }
    const std::string& path() const { return path_; }
    bool send(std::string_view bytes) { return ::write(controller_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()); }
    /// Bytes sent that no reader has taken yet.
    int unread() const {
        // Stays -1 when the ioctl fails.
        int count = -1;
        ::ioctl(device_, FIONREAD, &count);
        return count;
    }
    /// True while a thread of this process waits in a read of the terminal
    /// (through a descriptor other than this object's own).
    bool readerWaits() const {
        std::set<int> readers;
        for (const auto& [descriptor, target] : kestrova::platform::openDescriptors()) {
            // Collects the descriptors of this process that are open on the terminal, leaving out
            // the object's own device descriptor.
            if (target == path_ && descriptor != device_) readers.insert(descriptor);
        }
        for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
            // "<call number> <first argument in hex> ...", or "running".
            std::ifstream call(thread.path() / "syscall");
            long number = -1;
            std::string descriptor;
            // A thread in a system call shows its number and first argument here. A read on one of
            // the terminal's descriptors counts as a waiting reader, while "running" fails the
            // number parse and is skipped.
            if (call >> number >> descriptor && number == SYS_read &&
                readers.contains(static_cast<int>(std::stol(descriptor, nullptr, 16)))) {
                return true;
            }
        }
        return false;
    }
    void hangUp() {
        // exchange leaves -1 behind, so a second hang-up, such as the one in the destructor,
        // closes nothing.
        if (controller_ >= 0) ::close(std::exchange(controller_, -1));
    }

private:
    int controller_ = -1;
    int device_ = -1;
    std::string path_;
};

TEST_F(DesktopNoticesProviderTest, ReadErrorFailsTheStreamAfterTheBytesReadBeforeIt) {
    HangingUpTerminal terminal;
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
    const std::filesystem::path file = folder.path() / "notices/license_mit.txt";
    // The licence path is a symlink to the terminal, so the producer's fopen opens the device
    // side.
    std::filesystem::create_symlink(terminal.path(), file);
    ASSERT_TRUE(terminal.send("MIT text\r\n"));
    // "MIT text\r\n" is 10 bytes, and waiting until all 10 are readable keeps the producer's first
    // read from getting only part of them.
    ASSERT_TRUE(eventually([&] { return terminal.unread() == 10; }));  // the terminal passes them on in the background

    ByteReadStream stream = provider.readFile("notices/license_mit.txt");
    // The producer has the bytes and waits in its next read, which the hang-up
    // fails; a read that started only after the hang-up would find the end.
    ASSERT_TRUE(eventually([&] { return terminal.unread() == 0 && terminal.readerWaits(); }));
    // Closing the controller fails the waiting read with EIO, which copyFile sees through ferror.
    terminal.hangUp();

    // 9 bytes: the 10 sent, less the CR of the CR LF pair.
    const runtime::ByteBuffer head = runBlocking(stream.readExact(9));
    EXPECT_EQ(std::string(head.unread().begin(), head.unread().end()), "MIT text\n");
    try {
        // The next read raises the error that came after the converted bytes.
        runBlocking(stream.readByte());
        FAIL() << "read past the error";
    } catch (const runtime::IoException& error) {
        EXPECT_EQ(error.message(), "Failed to read from " + file.string());
    }
}

/// The notices of the checked-in notices folder.
std::vector<Notice> shippedNotices() {
    // Pools of its own, so tasksEnded sees only this provider's producers.
    ThreadPool io{"io", 2};
    ThreadPool workers{"default", 2};
    // File names are taken relative to KESTROVA_SOURCE_DIR, where the checked-in notices folder
    // lies.
    DesktopNoticesProvider shipped({io, workers, workers, workers}, KESTROVA_SOURCE_DIR);
    std::vector<Notice> notices = runBlocking(shipped.get());
    EXPECT_TRUE(tasksEnded(io)) << "a producer still runs";
    return notices;
}

TEST(ShippedNotices, EveryEntryNamesOneOfTheFourLicencesAndEveryTextIsThere) {
    const std::vector<Notice> notices = shippedNotices();

    ASSERT_FALSE(notices.empty());
    for (const Notice& notice : notices) {
        EXPECT_FALSE(notice.url.empty() || notice.copyright.empty()) << notice.name;
        // Each text must be over 500 bytes, so an empty or stub licence file fails.
        EXPECT_GT(notice.license.text.size(), 500U) << notice.license.name;
    }
}

TEST(ShippedNotices, JsonLibraryCarriesTheCopyrightOfEveryPartWithItsOwn) {
    const std::vector<Notice> notices = shippedNotices();

    const auto json = std::find_if(notices.begin(), notices.end(),
                                   [](const Notice& notice) { return notice.url == "https://github.com/nlohmann/json"; });
    ASSERT_NE(json, notices.end());
    EXPECT_EQ(json->copyright,
              "Copyright (c) 2013-2022 Niels Lohmann\n"
              "Copyright (c) 2009 Florian Loitsch\n"
              "Copyright (c) 2008-2009 Bj\u00f6rn Hoehrmann");
}

}  // namespace
