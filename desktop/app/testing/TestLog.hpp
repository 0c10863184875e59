#pragma once
/// What the test build of the program tells the end-to-end tests: a file that
/// gets one line per virtual-pad bus call and per change of the main window,
/// and whatever else the test build writes (its shut-down steps).
///
///   static TestLog log("/tmp/run/log");
///   logBusCalls(log, {});  // "targetAdd pad1", "update pad1 00100000...", "disconnect", ...
///   logMainWindow(log);    // "window Kestrova | Scan the code ... | Connected devices: 0 | ..."
///
/// Bus lines: the operation, then the pad (pad1, pad2, ... in order of
/// allocation), then the 12 report bytes in hex for an update, or the motor
/// values and LED for a notification; " failed=<code>" ends a failed call.
/// Window lines: "window <title>", then the text of every label and button
/// in the window in tree order, separated by " | "; "window closed" once it
/// is gone.
/// Thread-safety: `write` from any thread; each line is one append.

#include <mutex>
#include <string>

class TestLog {
public:
    explicit TestLog(const std::string& path);
    ~TestLog();
    TestLog(const TestLog&) = delete;
    TestLog& operator=(const TestLog&) = delete;

    void write(const std::string& line);

private:
    std::mutex mutex_;
    int descriptor_;
};

struct BusLogOptions {
    /// Every connection to the bus fails with "bus not found".
    bool busMissing = false;
    /// Each pad receives one notification (large 64, small 128, LED 0) when
    /// its first report arrives, so after its phone's handshake.
    bool rumbleOnFirstReport = false;
};

/// Writes every call of the in-memory bus to `log`.
void logBusCalls(TestLog& log, BusLogOptions options);

/// Checks the main window every 50 ms while the UI loop runs and writes it
/// to `log` when it changed.
void logMainWindow(TestLog& log);
