/*
 * Runs the test build of the program, and the tools the tests need, as child processes on a
 * private Xvfb display managed by openbox, and observes them from outside. Each harness owns a
 * temporary folder. The program's configuration, runtime directory, log and output all point into
 * that folder through the environment built in `environment()`. Tests learn what happened by
 * polling files (the log and the settings JSON) and X window properties, since the program reports
 * nothing to them directly. Each X query opens and closes its own connection to the display that
 * `PrivateDisplay` exported as DISPLAY.
 */
#include "desktop/app/testing/ProgramHarness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "desktop/testing/QrImageDecoder.hpp"
#include "platform/x11/TopLevelWindows.hpp"

// Last: Xlib's macros (None, Status, Bool) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

/// Polls `done` every 5 ms until it holds or `limit` passes.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // `done` is checked before the deadline, so it runs at least once even with a zero limit, and
    // the result is false only when the deadline has passed with `done` still false.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A missing file yields an empty string, which `waitForPort` relies on to fail quietly and keep
// polling.
std::string readWhole(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Lets each `DisplayRef` close its X connection on scope exit, including when an exception is
// thrown.
struct CloseDisplay {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayRef = std::unique_ptr<Display, CloseDisplay>;

// Connects to whatever DISPLAY names, which `PrivateDisplay` has set to the private server.
DisplayRef openDisplay() {
    DisplayRef display{XOpenDisplay(nullptr)};
    if (!display) throw std::runtime_error("cannot open the test display");
    return display;
}

/// The 32-bit items of a window property (Xlib hands them as longs).
std::vector<unsigned long> longProperty(Display* display, Window window, const char* name, Atom type) {
    // Reads at most 1024 items. Xlib returns 32-bit items as unsigned longs even where long is 64
    // bits, so `count` longs are read.
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type, &actualType, &format,
                       &count, &remaining, &data);
    std::vector<unsigned long> items;
    // A missing property leaves `data` null, and any format other than 32 is ignored, so both
    // cases give an empty vector.
    if (data != nullptr && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return items;
}

}  // namespace

// ---- ChildProcess -----------------------------------------------------------

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment,
                           const std::optional<fs::path>& output) {
    // `envp` points into `variables` and `argv` into `arguments`, so both must stay alive until
    // `posix_spawnp` returns.
    std::vector<std::string> variables;
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null so the child never reads from the test's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output) {
        // Output is appended and stderr is duplicated onto it, so both streams land in one file.
        // Without `output`, the child inherits the test's own streams.
        posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    const int error = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Because the constructor throws here, no destructor runs, so no kill is ever aimed at an
    // unset `pid_`.
    if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
}

// A child that is still running is killed and then reaped, so none outlives its owner.
ChildProcess::~ChildProcess() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    waitForExit();
}

bool ChildProcess::running() {
    // The status is cached because a child can be reaped only once; a later `waitpid` would no
    // longer find it.
    if (status_) return false;
    int status = 0;
    // `waitpid` returns 0 while the child runs and -1 on error; both are treated as still running.
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    // A normal exit gives its exit code. A signal gives the negated signal number: SIGKILL (9)
    // gives -9.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds limit) {
    // Returns nothing if the child is still running at the limit, and leaves it running.
    pollUntil([this] { return !running(); }, limit);
    return status_;
}

// ---- PrivateDisplay ---------------------------------------------------------

PrivateDisplay::PrivateDisplay() {
    // `-displayfd` makes Xvfb write the display number, followed by a newline, to `ready[1]`.
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    std::map<std::string, std::string> environment{{"PATH", std::getenv("PATH")}};
    // Xvfb picks a free display and writes its number to the pipe.
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"},
        environment, fs::path("/dev/null"));
    ::close(ready[1]);
    // Digits are read one at a time until a newline, end of file, or 30 s with no byte. Closing
    // the write end first lets end of file arrive if Xvfb dies.
    std::string number;
    pollfd readable{ready[0], POLLIN, 0};
    char digit = 0;
    while (::poll(&readable, 1, 30000) == 1 && ::read(ready[0], &digit, 1) == 1 && digit != '\n') number += digit;
    ::close(ready[0]);
    // No digit arrived, so no display number is known.
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    // For example, "1" becomes ":1".
    name_ = ":" + number;
    ::setenv("DISPLAY", name_.c_str(), 1);  // this test's X calls go there too

    // openbox gets only PATH and DISPLAY.
    environment["DISPLAY"] = name_;
    windowManager_ = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, environment,
                                                    fs::path("/dev/null"));
    DisplayRef display = openDisplay();
    const bool managed = pollUntil(
        [&] {
            // A window manager that follows the EWMH convention sets this root property once it
            // runs. A non-empty value therefore means openbox manages the display.
            return !longProperty(display.get(), DefaultRootWindow(display.get()), "_NET_SUPPORTING_WM_CHECK",
                                 XA_WINDOW)
                        .empty();
        },
        30s);
    if (!managed) throw std::runtime_error("openbox did not start");
}

// ---- ProgramHarness ---------------------------------------------------------

fs::path testProgramPath() { return KESTROVA_TEST_PROGRAM; }

ProgramHarness::ProgramHarness() {
    // `mkdtemp` replaces the XXXXXX in place, so `pattern` then holds the path of the created
    // folder.
    char pattern[] = "/tmp/kestrova-e2e-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    fs::create_directories(folder_ / "runtime");
    // Owner-only access, as the XDG Base Directory rules require of XDG_RUNTIME_DIR.
    fs::permissions(folder_ / "runtime", fs::perms::owner_all);
}

ProgramHarness::~ProgramHarness() {
    // Running programs are killed and reaped before their folder is removed.
    programs_.clear();
    std::error_code ignored;
    // Errors are ignored so the destructor never throws.
    fs::remove_all(folder_, ignored);
}

std::map<std::string, std::string> ProgramHarness::environment() const {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const auto equals = variable.find('=');
        if (equals != std::string::npos) variables[variable.substr(0, equals)] = variable.substr(equals + 1);
    }
    // Drops any inherited APPDATA, so that only the variables set below place the settings.
    variables.erase("APPDATA");
    variables["DISPLAY"] = display_.name();
    variables["XDG_CONFIG_HOME"] = (folder_ / "config").string();
    variables["XDG_RUNTIME_DIR"] = (folder_ / "runtime").string();
    // The value comes from the `mkdtemp` name, such as kestrova-e2e-ab12Cd, so each harness passes
    // its own value.
    variables["KESTROVA_TEST_INSTANCE"] = folder_.filename().string();
    variables["KESTROVA_TEST_LOG"] = (folder_ / "log").string();
    variables["NO_AT_BRIDGE"] = "1";
    return variables;
}

ChildProcess& ProgramHarness::start(const std::map<std::string, std::string>& extra) {
    auto variables = environment();
    for (const auto& [name, value] : extra) {
        // An empty value removes the variable instead of setting it. For example,
        // {"KESTROVA_TEST_LOG", ""} starts the program with no log path at all.
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    // All programs of one harness append to the same output file. Each `ChildProcess` lives in a
    // `unique_ptr`, so returned references stay valid as `programs_` grows.
    programs_.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{testProgramPath().string()},
                                                       variables, folder_ / "output"));
    return *programs_.back();
}

int ProgramHarness::runTool(const std::vector<std::string>& arguments) {
    // Blocks until the tool exits; -1 means it did not exit within the limit.
    ChildProcess tool(arguments, environment(), folder_ / "tools");
    return tool.waitForExit().value_or(-1);
}

bool ProgramHarness::waitForLog(const std::function<bool(const std::string&)>& matches,
                                std::chrono::milliseconds limit) {
    return pollUntil(
        [&] {
            // The whole log is reread on each poll, so lines from earlier programs of the same
            // harness also match. Callers count lines to skip those.
            for (const std::string& line : logLines()) {
                if (matches(line)) return true;
            }
            return false;
        },
        limit);
}

std::vector<std::string> ProgramHarness::logLines() const {
    // A missing log gives no lines.
    std::ifstream file(folder_ / "log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::string ProgramHarness::lastWindowLine() const {
    // Empty when no "window " line exists yet.
    std::string last;
    for (const std::string& line : logLines()) {
        if (line.starts_with("window ")) last = line;
    }
    return last;
}

std::string ProgramHarness::output() const { return readWhole(folder_ / "output"); }

fs::path ProgramHarness::settingsFile() const {
    // This path lies under the XDG_CONFIG_HOME that `environment()` sets.
    return folder_ / "config" / "Marvolde" / "Kestrova" / "my_settings" / "default.json";
}

std::optional<int> ProgramHarness::waitForPort() {
    std::optional<int> port;
    pollUntil(
        [&] {
            // With exceptions off, a missing or half-written file parses to a non-object, and
            // polling continues.
            const auto json = nlohmann::json::parse(readWhole(settingsFile()), nullptr, false);
            if (json.is_object() && json.contains("connectionport")) port = json["connectionport"].get<int>();
            return port.has_value();
        },
        30s);
    return port;
}

std::string ProgramHarness::decodeScreenQr() {
    DisplayRef display = openDisplay();
    const Window root = DefaultRootWindow(display.get());
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), root, &attributes);
    XImage* image =
        XGetImage(display.get(), root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    // A failed grab returns the same empty string as a screen without a code.
    if (image == nullptr) return "";
    const fs::path picture = folder_ / "screen.ppm";
    {
        std::ofstream file(picture, std::ios::binary);
        // A binary PPM header (width, height, maximum 255) followed by 3 bytes per pixel.
        file << "P6\n" << image->width << " " << image->height << "\n255\n";
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                // These shifts take red from bits 16-23, green from 8-15 and blue from 0-7,
                // matching the 24-bit screen Xvfb was started with.
                const unsigned long pixel = XGetPixel(image, x, y);
                const char rgb[3] = {static_cast<char>((pixel >> 16) & 0xFF), static_cast<char>((pixel >> 8) & 0xFF),
                                     static_cast<char>(pixel & 0xFF)};
                file.write(rgb, 3);
            }
        }
    }
    XDestroyImage(image);
    return decodeQrImage(picture);
}

std::optional<unsigned long> ProgramHarness::findMainWindow() {
    return kestrova::platform::x11::findWindowTitled("Kestrova");
}

std::optional<unsigned long> ProgramHarness::waitForMainWindow() {
    std::optional<unsigned long> window;
    // The assignment inside the predicate keeps the last lookup; the result stays empty if 30 s
    // pass.
    pollUntil([&] { return (window = findMainWindow()).has_value(); }, 30s);
    return window;
}

void ProgramHarness::iconify(unsigned long window) {
    DisplayRef display = openDisplay();
    XIconifyWindow(display.get(), window, DefaultScreen(display.get()));
    // `XSync` makes the server process the iconify request before the connection closes.
    XSync(display.get(), False);
}

bool ProgramHarness::isShownAndActive(unsigned long window) {
    DisplayRef display = openDisplay();
    XWindowAttributes attributes{};
    XGetWindowAttributes(display.get(), window, &attributes);
    const Atom hidden = XInternAtom(display.get(), "_NET_WM_STATE_HIDDEN", False);
    // The window counts as hidden when the window manager lists _NET_WM_STATE_HIDDEN among its
    // states.
    for (unsigned long state : longProperty(display.get(), window, "_NET_WM_STATE", XA_ATOM)) {
        if (state == hidden) return false;
    }
    // Otherwise it must be viewable and also be the root window's _NET_ACTIVE_WINDOW.
    const auto active = longProperty(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return attributes.map_state == IsViewable && !active.empty() && active.front() == window;
}
