// The program run from outside as a user runs it, on a private X display with
// a window manager: what reaches the virtual pads, what the window shows, the
// second start, the ordered shut-down, and start-up errors.
#include "common/core/connection/FrameFormat.hpp"
#include "desktop/BuildSettings.hpp"
#include "desktop/app/testing/ProgramHarness.hpp"
#include "desktop/qr/NetworkAdapters.hpp"
#include "desktop/qr/PairingLink.hpp"
#include "desktop/testing/Eventually.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/usb/iphone/testing/FakeUsbmuxd.hpp"
#include "platform/vigem/Vigem.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SocketSelector.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using namespace std::chrono_literals;

const std::string availableWindow =
    "window Kestrova | Scan the code using Kestrova on your phone. | Connected devices: %d | Open-source licenses";

std::string availableWindowWith(int count) {
    char line[200];
    std::snprintf(line, sizeof line, availableWindow.c_str(), count);
    return line;
}

const std::string reinstallWindow =
    "window Kestrova | Kestrova needs to be reinstalled on your PC. | Install | Open-source licenses";

/// The shut-down steps in the order the program must end them.
const std::vector<std::string> shutDownInOrder = {
    "shut down iPhone route", "shut down Android route", "shut down handshakes",
    "shut down controllers",  "shut down application",   "shut down connections"};

/// The shut-down lines of the log, in their order.
std::vector<std::string> shutDownSteps(const std::vector<std::string>& lines) {
    std::vector<std::string> steps;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(steps),
                 [](const std::string& line) { return line.starts_with("shut down "); });
    return steps;
}

std::function<bool(const std::string&)> is(std::string expected) {
    return [expected = std::move(expected)](const std::string& line) { return line == expected; };
}

/// The index of the first log line equal to `line` at or after `from`, or -1.
int indexOf(const std::vector<std::string>& lines, const std::string& line, int from = 0) {
    auto found = std::find(lines.begin() + from, lines.end(), line);
    return found == lines.end() ? -1 : static_cast<int>(found - lines.begin());
}

std::string reportHex(const XUSB_REPORT& report) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < sizeof report; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", reinterpret_cast<const unsigned char*>(&report)[i]);
        text += digits;
    }
    return text;
}

class ProgramTest : public testing::Test, protected ProgramHarness {
protected:
    /// A simulated phone connected over the network and past the handshake.
    std::unique_ptr<PhoneSimulator> connectPhone(int port, std::vector<std::uint8_t> idBytes) {
        auto phone = runtime::runBlocking(
            PhoneSimulator::connect(selector, {boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(port)}));
        runtime::runBlocking(phone->handshake(idBytes));
        return phone;
    }

    /// Sends `state` until a report of it reaches the bus (the pad is
    /// published a moment after the handshake).
    bool sendUntilReported(PhoneSimulator& phone, const ControllerState& state, const std::string& reportLine) {
        for (std::uint16_t sequenceNumber = 1; sequenceNumber < 3000; ++sequenceNumber) {
            runtime::runBlocking(
                phone.sendDatagram(sequenceNumber, MessageType::controllerState, PhoneSimulator::encodeState(state)));
            if (waitForLog(is(reportLine), 10ms)) return true;
        }
        return false;
    }

    /// Closes the window as a user does and waits for the program to end.
    std::optional<int> closeWindow(ChildProcess& program) {
        EXPECT_TRUE(waitForMainWindow()) << "the window manager never listed the window";
        EXPECT_EQ(runTool({"wmctrl", "-c", "Kestrova"}), 0);
        return program.waitForExit();
    }

    runtime::SocketSelector selector;
};

TEST_F(ProgramTest, NetworkPhoneDrivesAPadIsCountedAndShutDownRunsInOrder) {
    ChildProcess& program = start({{"KESTROVA_TEST_BUS_RUMBLE", "1"}});  // on each pad's first report
    const std::optional<int> port = waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(waitForLog(is(availableWindowWith(0)))) << lastWindowLine();

    // The code on the screen is the pairing link with this port.
    const std::string link = pairingLink(qrLinkPrefix, getKestrovaIpAddresses(), *port);
    std::string decoded;
    for (int attempt = 0; attempt < 100 && decoded != link; ++attempt) decoded = decodeScreenQr();
    EXPECT_EQ(decoded, link);

    // A phone's state reaches its pad, its feedback comes back, and it counts.
    auto phone = connectPhone(*port, {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71});
    ControllerState state;
    state.a = true;
    state.leftTrigger = 0x7F;
    state.leftThumbX = 0x1234;
    state.rightThumbY = -32768;
    const std::string report = "update pad1 " + reportHex(XUSB_REPORT{.buttons = 0x1000, .leftTrigger = 0x7F,
                                                                      .leftThumbX = 0x1234, .rightThumbY = -32768});
    ASSERT_TRUE(sendUntilReported(*phone, state, report));
    ASSERT_TRUE(waitForLog(is(availableWindowWith(1)))) << lastWindowLine();
    std::vector<std::uint8_t> rumble;
    for (int frame = 0; frame < 3 && rumble != std::vector<std::uint8_t>{128, 64, 0}; ++frame) {
        auto feedback = runtime::runBlocking(phone->readFrame(PhoneSimulator::SequenceNumbers::without));
        EXPECT_EQ(feedback.message.type, MessageType::feedback);
        const auto payload = feedback.data.unread();
        rumble.assign(payload.begin(), payload.end());
    }
    EXPECT_EQ(rumble, (std::vector<std::uint8_t>{128, 64, 0}));

    // It leaves: the pad goes, the count drops.
    phone->close();
    ASSERT_TRUE(waitForLog(is("targetFree pad1")));
    const auto afterFirst = logLines().size();
    ASSERT_TRUE(waitForLog([&, seen = std::size_t{0}](const std::string& line) mutable {
        return ++seen > afterFirst && line == availableWindowWith(0);
    })) << lastWindowLine();

    // Closing with a phone connected: the steps end in order, each after what it ends.
    auto second = connectPhone(*port, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    ASSERT_TRUE(waitForLog(is("registerNotification pad2")));
    EXPECT_EQ(closeWindow(program), 0) << output();

    const auto lines = logLines();
    EXPECT_EQ(shutDownSteps(lines), shutDownInOrder);
    const int removed = indexOf(lines, "targetRemove pad2");
    const int disconnected = indexOf(lines, "disconnect");
    const int freed = indexOf(lines, "free");
    EXPECT_GT(removed, indexOf(lines, "shut down handshakes"));
    EXPECT_GT(disconnected, removed);
    EXPECT_GT(freed, disconnected);
    EXPECT_LT(freed, indexOf(lines, "shut down controllers"));
}

TEST_F(ProgramTest, SecondStartRestoresTheFirstWindowAndEndsAtOnce) {
    ChildProcess& first = start();
    ASSERT_TRUE(waitForLog(is(availableWindowWith(0)))) << lastWindowLine();
    const std::optional<unsigned long> window = waitForMainWindow();
    ASSERT_TRUE(window);
    iconify(*window);
    for (int attempt = 0; attempt < 1000 && isShownAndActive(*window); ++attempt) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(isShownAndActive(*window));
    const auto settingsBefore = std::filesystem::last_write_time(settingsFile());
    std::stringstream contentBefore;
    contentBefore << std::ifstream(settingsFile()).rdbuf();

    // Started without the runtime folder the first one has: the same guard all the same.
    ChildProcess& second = start({{"XDG_RUNTIME_DIR", ""}});
    EXPECT_EQ(second.waitForExit(), 0);

    bool restored = false;
    for (int attempt = 0; attempt < 2000 && !restored; ++attempt) {
        restored = isShownAndActive(*window);
        if (!restored) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(restored);
    EXPECT_EQ(std::filesystem::last_write_time(settingsFile()), settingsBefore);
    std::stringstream contentAfter;
    contentAfter << std::ifstream(settingsFile()).rdbuf();
    EXPECT_EQ(contentAfter.str(), contentBefore.str());
    const auto lines = logLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "alloc"), 1) << "the second start touched the bus";

    EXPECT_EQ(closeWindow(first), 0) << output();

    // The guard went with the first instance: the next start runs.
    ChildProcess& third = start();
    ASSERT_TRUE(waitForLog([](const std::string& line) { return line == "alloc"; }));
    std::size_t windows = 0;
    ASSERT_TRUE(waitForLog([&](const std::string& line) {
        if (line == availableWindowWith(0)) ++windows;
        return windows == 2;
    }));
    EXPECT_EQ(closeWindow(third), 0) << output();
}

TEST_F(ProgramTest, MissingBusShowsTheReinstallLayoutWhileEveryServiceRunsAndShutsDownTheSameWay) {
    FakeUsbmuxd usbmuxd;
    ChildProcess& program =
        start({{"KESTROVA_TEST_BUS_MISSING", "1"}, {"USBMUXD_SOCKET_ADDRESS", usbmuxd.socketAddress()}});
    ASSERT_TRUE(waitForLog(is(reinstallWindow))) << lastWindowLine();

    // The listener answers a hello, adb is watched and usbmuxd is listened to.
    const std::optional<int> port = waitForPort();
    ASSERT_TRUE(port);
    auto phone = connectPhone(*port, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28});
    EXPECT_TRUE(waitForLog([](const std::string& line) {
        return line.starts_with("adb ") && line.ends_with(" track-devices");
    }));
    EXPECT_TRUE(eventually([&] { return usbmuxd.listenerCount() == 1; }));
    EXPECT_EQ(lastWindowLine(), reinstallWindow);

    EXPECT_EQ(closeWindow(program), 0) << output();
    const auto lines = logLines();
    EXPECT_GE(indexOf(lines, "connect failed=E0000001"), 0);
    EXPECT_EQ(shutDownSteps(lines), shutDownInOrder);
}

TEST_F(ProgramTest, StartUpErrorsEndWithAMessageAndLeaveTheNextStartFree) {
    struct Case {
        const char* name;
        std::function<std::map<std::string, std::string>()> environment;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"corrupt settings file",
         [&] {
             std::filesystem::create_directories(settingsFile().parent_path());
             std::ofstream(settingsFile()) << "{\"connectionport\": ";
             return environment();
         },
         "kestrova: "},
        {"no folder for the settings",
         [&] {
             auto variables = environment();
             variables.erase("XDG_CONFIG_HOME");
             variables.erase("HOME");
             return variables;
         },
         "kestrova: APPDATA environment variable not set\n"},
        {"no display for the window",
         [&] {
             auto variables = environment();
             variables["DISPLAY"] = ":9999";
             return variables;
         },
         "kestrova: Cannot open the display\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto variables = c.environment();
        ChildProcess failing({testProgramPath().string()}, variables, folder() / "failing");
        const std::optional<int> status = failing.waitForExit();
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 1);
        std::stringstream read;
        read << std::ifstream(folder() / "failing").rdbuf();
        const std::string text = read.str();
        // The line that says why, and nothing more.
        EXPECT_TRUE(text.starts_with(c.message)) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        std::filesystem::remove(folder() / "failing");
        std::filesystem::remove_all(folder() / "config");
        std::filesystem::create_directories(folder() / "config");
    }

    ChildProcess& next = start();
    ASSERT_TRUE(waitForLog(is(availableWindowWith(0)))) << lastWindowLine() << output();
    EXPECT_EQ(closeWindow(next), 0) << output();
}


/// The fake adb's files: the device list it follows and the port it forwards to.
class FakeAdb {
public:
    explicit FakeAdb(const std::filesystem::path& folder) : folder_(folder) {
        std::filesystem::create_directories(folder_);
        std::ofstream(folder_ / "devices");
    }
    void forwardTo(std::uint16_t port) { std::ofstream(folder_ / "port") << port << "\n"; }
    /// Appends one device-list message: the serial and its state.
    void report(const std::string& serial, const std::string& state) {
        const std::string payload = serial + "\t" + state + "\n";
        char length[5];
        std::snprintf(length, sizeof length, "%04x", static_cast<unsigned>(payload.size()));
        std::ofstream(folder_ / "devices", std::ios::app) << length << payload << std::flush;
    }
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
};

runtime::Task<void> sendBytes(runtime::TcpSocket socket, std::vector<std::uint8_t> bytes) {
    auto output = socket.openWriteStream();
    output.write(bytes);
    co_await output.flush();
}

runtime::Task<std::unique_ptr<runtime::TcpSocket>> acceptOne(runtime::TcpListener listener) {
    runtime::TcpSocket socket = co_await listener.accept();
    co_return std::make_unique<runtime::TcpSocket>(std::move(socket));
}

runtime::Task<bool> endsAtOnce(runtime::ByteReadStream& input) {
    try {
        co_await input.readByte();
    } catch (const runtime::EndOfDataException&) {
        co_return true;
    }
    co_return false;
}

/// The files of the GL libraries and drivers that `pid` has mapped.
std::set<std::string> glLibrariesMappedBy(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> mapped;
    for (std::string line; std::getline(maps, line);) {
        const auto file = line.find('/');
        if (file == std::string::npos) continue;
        if (line.find("/libGL", file) != std::string::npos || line.find("_dri.so", file) != std::string::npos) {
            mapped.insert(line.substr(file));
        }
    }
    return mapped;
}

TEST_F(ProgramTest, PhonesOverAdbAndTheNetworkBothCountAndClosingEndsThemAndTheAdbChild) {
    FakeAdb adb(folder() / "adb");
    auto phoneApp = selector.listenTcp({boost::asio::ip::address_v4::loopback(), 0}, 4);
    adb.forwardTo(phoneApp.localPort());
    ChildProcess& program = start({{"KESTROVA_FAKE_ADB_DIR", adb.folder().string()}});
    const std::optional<int> port = waitForPort();
    ASSERT_TRUE(port);
    ASSERT_TRUE(waitForLog(is(availableWindowWith(0)))) << lastWindowLine();
    EXPECT_EQ(glLibrariesMappedBy(program.pid()), std::set<std::string>{}) << "the toolkit started with GL";

    // The Android phone: the route connects through the forward, the phone says hello.
    adb.report("SERIAL1", "device");
    const auto usbPhone = runtime::runBlocking(acceptOne(phoneApp));
    runtime::runBlocking(sendBytes(*usbPhone, PhoneSimulator::encodeFrame(0, std::vector<std::uint8_t>{0xA0, 0xB1},
                                                                          PhoneSimulator::SequenceNumbers::with)));
    auto usbInput = usbPhone->openReadStream();
    runtime::runBlocking(usbInput.readExact(8));  // the hello reply
    auto networkPhone = connectPhone(*port, {0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13});
    ASSERT_TRUE(waitForLog(is(availableWindowWith(2)))) << lastWindowLine();

    EXPECT_EQ(closeWindow(program), 0) << output();

    // The adb phone's connection ended; the network phone's ended with the process.
    EXPECT_TRUE(runtime::runBlocking(endsAtOnce(usbInput)));
    EXPECT_ANY_THROW(runtime::runBlocking(networkPhone->readBytes(1)));
    const auto lines = logLines();
    std::optional<pid_t> watcher;
    for (const std::string& line : lines) {
        if (line.starts_with("adb ") && line.ends_with(" track-devices")) watcher = std::stoi(line.substr(4));
    }
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(::kill(*watcher, 0) != 0 && errno == ESRCH) << "the adb child outlived the program";
    // The program runs with GL off from its start; its children get the user's environment, without that switch.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("GDK_GL") != std::string::npos; }),
              0);
}

}  // namespace
