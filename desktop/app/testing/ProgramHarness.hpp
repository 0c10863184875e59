#pragma once
/// Runs the test build of the program from outside, the way a user does: on a
/// private X display with a window manager (openbox), with folders of its own
/// for settings and runtime files, a single-instance guard of its own, and its
/// log file to read back.
///
///   class ProgramTest : public testing::Test, protected ProgramHarness {};
///   TEST_F(ProgramTest, Starts) {
///       ChildProcess& program = start();
///       ASSERT_TRUE(waitForLog([](const std::string& line) { return line.starts_with("window Kestrova"); }));
///       runTool({"wmctrl", "-c", "Kestrova"});
///       EXPECT_EQ(program.waitForExit(), 0);
///   }
///
/// Every wait is bounded (generous, for the sanitizer builds) and polls.
/// Thread-safety: one test thread.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

/// A child process with a chosen environment; killed and reaped when dropped.
class ChildProcess {
public:
    /// Starts `arguments[0]` (searched on PATH) with exactly `environment`;
    /// standard output and error go to `output` (appended) when given.
    ChildProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                 const std::optional<std::filesystem::path>& output = std::nullopt);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    /// The exit status, or -signal when killed; nothing when still running after `limit`.
    std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    bool running();
    pid_t pid() const noexcept { return pid_; }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

/// An Xvfb server of its own with openbox on it.
class PrivateDisplay {
public:
    PrivateDisplay();
    const std::string& name() const noexcept { return name_; }

private:
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> windowManager_;
    std::string name_;
};

class ProgramHarness {
public:
    ProgramHarness();
    ~ProgramHarness();

    /// Starts the test program with `environment()` changed by `extra` (an
    /// empty value removes the variable); the returned process lives as long
    /// as the harness.
    ChildProcess& start(const std::map<std::string, std::string>& extra = {});
    /// Runs a tool on the display to its end; its exit status.
    int runTool(const std::vector<std::string>& arguments);

    /// The environment a program of this harness gets.
    std::map<std::string, std::string> environment() const;

    /// Waits until a line of the log satisfies `matches`.
    bool waitForLog(const std::function<bool(const std::string&)>& matches,
                    std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::vector<std::string> logLines() const;
    /// The last "window ..." line of the log.
    std::string lastWindowLine() const;
    /// What the programs wrote to standard output and error.
    std::string output() const;

    std::filesystem::path settingsFile() const;
    /// The port in the settings file, once it is there.
    std::optional<int> waitForPort();

    /// The decoded text of the QR code on the screen, or "".
    std::string decodeScreenQr();

    /// The main window's X id from the window manager's list, if any.
    std::optional<unsigned long> findMainWindow();
    /// `findMainWindow` once the window manager lists the window.
    std::optional<unsigned long> waitForMainWindow();
    void iconify(unsigned long window);
    /// Shown (mapped, not hidden) and the active window.
    bool isShownAndActive(unsigned long window);

    std::filesystem::path folder() const { return folder_; }

protected:
    PrivateDisplay display_;
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<ChildProcess>> programs_;
};

/// The test program's path.
std::filesystem::path testProgramPath();
