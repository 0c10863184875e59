// The browser child: the address as its one argument, nothing inherited, the
// descriptor limit the program started with, the user's environment, and a
// missing opener changes nothing.
#include "platform/shell/DefaultBrowser.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/posix/testing/OwnVariables.hpp"
#include "platform/posix/testing/RaisedDescriptorLimit.hpp"

namespace {

namespace fs = std::filesystem;
using kestrova::platform::shell::openInDefaultBrowser;

const bool ownVariablesSet = kestrova::platform::setOwnVariablesAsTheProgramDoes();

class DefaultBrowserTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kestrova-browser-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        oldPath_ = std::getenv("PATH");
    }
    void TearDown() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(folder_);
    }

    /// An xdg-open on PATH that writes its arguments, whether it holds
    /// descriptor `watched`, its soft descriptor limit and the variables of
    /// `printVariables`, to `report`. Only shell built-ins run before the
    /// check: a pipeline would open descriptors of its own in the shell.
    void installFakeOpener(int watched) {
        const fs::path opener = folder_ / "xdg-open";
        const std::string fd = "/proc/$$/fd/" + std::to_string(watched);
        std::ofstream(opener) << "#!/bin/sh\n"
                              << "if [ -e " << fd << " ]; then held=inherited; else held=closed; fi\n"
                              << "echo \"$#:$1\" > '" << (folder_ / "report.tmp").string() << "'\n"
                              << "echo \"$held\" >> '" << (folder_ / "report.tmp").string() << "'\n"
                              << "ulimit -Sn >> '" << (folder_ / "report.tmp").string() << "'\n"
                              << kestrova::platform::printVariables << " >> '" << (folder_ / "report.tmp").string()
                              << "'\n"
                              << "mv '" << (folder_ / "report.tmp").string() << "' '" << report().string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
        ::setenv("PATH", (folder_.string() + ":/usr/bin:/bin").c_str(), 1);
    }

    fs::path report() const { return folder_ / "report"; }

    /// The report once the child has written it (bounded wait).
    std::string awaitReport() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(report()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::stringstream text;
        text << std::ifstream(report()).rdbuf();
        return text.str();
    }

    fs::path folder_;
    std::string oldPath_;
};

TEST_F(DefaultBrowserTest, OpenerGetsTheAddressOnlyTheStandardStreamsTheStartingDescriptorLimitAndTheUsersEnvironment) {
    if (!kestrova::platform::raiseDescriptorLimitFrom(512)) GTEST_SKIP() << "no room above 512 descriptors";

    const int leaked = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    ASSERT_GE(leaked, 3);
    installFakeOpener(leaked);

    EXPECT_TRUE(openInDefaultBrowser("https://kestrova.example/download?a=1&b=2"));
    ::close(leaked);

    const std::string text = awaitReport();
    ASSERT_FALSE(text.empty());
    std::istringstream lines(text);
    std::string arguments;
    std::string held;
    std::string softLimit;
    std::getline(lines, arguments);
    std::getline(lines, held);
    std::getline(lines, softLimit);
    const std::string variables(std::istreambuf_iterator<char>(lines), {});
    EXPECT_EQ(arguments, "1:https://kestrova.example/download?a=1&b=2");
    EXPECT_EQ(held, "closed");
    EXPECT_EQ(softLimit, "512");
    EXPECT_EQ(variables, kestrova::platform::asTheUserHadThem);
}

TEST_F(DefaultBrowserTest, MissingOpenerIsAQuietFailure) {
    ::setenv("PATH", folder_.c_str(), 1);
    EXPECT_FALSE(openInDefaultBrowser("https://kestrova.example/download"));
}

}  // namespace
