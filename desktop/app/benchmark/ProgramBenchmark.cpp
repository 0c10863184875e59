// Start-up, idle, memory and shut-down of the program as a user runs it: the
// test build (its in-memory bus stands for a working driver, so the window
// shows the QR code and refreshes it every second) without its test log, on
// a private X display with a window manager, measured from outside through
// /proc.
//
//   kestrova_program_benchmark [--idle-seconds=10] [--phones=100]
#include "desktop/app/testing/ProgramHarness.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/SocketSelector.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// User plus system CPU time of `pid`, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends with the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) {
            system = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

/// Resident memory of `pid`: all of it, its anonymous part and its file-backed part, in KiB.
struct Resident {
    long total = -1;
    long anonymous = -1;
    long files = -1;
};
Resident resident(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    Resident memory;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with("VmRSS:")) memory.total = std::stol(line.substr(6));
        if (line.starts_with("RssAnon:")) memory.anonymous = std::stol(line.substr(8));
        if (line.starts_with("RssFile:")) memory.files = std::stol(line.substr(8));
    }
    return memory;
}

void printResident(const char* what, const Resident& memory) {
    std::printf("  resident memory, %-12s %6.1f MB   (anonymous %.1f MB, files %.1f MB)\n", what, memory.total / 1024.0,
                memory.anonymous / 1024.0, memory.files / 1024.0);
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int option(int argc, char** argv, const std::string& name, int fallback) {
    const std::string prefix = "--" + name + "=";
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.starts_with(prefix)) return std::stoi(argument.substr(prefix.size()));
    }
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const int idleSeconds = option(argc, argv, "idle-seconds", 10);
    const int phoneCount = option(argc, argv, "phones", 100);
    ProgramHarness harness;

    const auto started = Clock::now();
    ChildProcess& program = harness.start({{"KESTROVA_TEST_LOG", ""}});
    if (!harness.waitForMainWindow()) {
        std::cerr << "the window never showed\n" << harness.output();
        return 1;
    }
    const double startMs = millisecondsSince(started);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the first draws and font loading are start-up

    const double cpuBefore = cpuSeconds(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    const double idlePercent = 100.0 * (cpuSeconds(program.pid()) - cpuBefore) / idleSeconds;
    const Resident idle = resident(program.pid());

    runtime::SocketSelector selector;
    const auto port = harness.waitForPort();
    std::vector<std::unique_ptr<PhoneSimulator>> phones;
    for (int i = 0; i < phoneCount; ++i) {
        auto phone = runtime::runBlocking(PhoneSimulator::connect(
            selector, {boost::asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(*port)}));
        const std::vector<std::uint8_t> id = {0xBE, 0x4C, static_cast<std::uint8_t>(i >> 8),
                                              static_cast<std::uint8_t>(i), 0, 0, 0, 1};
        runtime::runBlocking(phone->handshake(id));
        phones.push_back(std::move(phone));
    }
    // Each phone is registered once its handshake has been answered.
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the pads and the window settle
    const Resident withPhones = resident(program.pid());

    const auto closing = Clock::now();
    harness.runTool({"wmctrl", "-c", "Kestrova"});
    const std::optional<int> status = program.waitForExit();
    const double shutDownMs = millisecondsSince(closing);

    std::printf("Program benchmark (test build on the in-memory bus, private Xvfb with openbox)\n");
    std::printf("  start to window shown         %6.0f ms\n", startMs);
    std::printf("  CPU while idle (%2d s)         %6.2f %% of one core   (goal <= 0.5 %%)\n", idleSeconds,
                idlePercent);
    printResident("0 phones", idle);
    const std::string phonesText = std::to_string(phoneCount) + " phones";
    printResident(phonesText.c_str(), withPhones);
    std::printf("  per phone                     %6.1f KB   (goal <= 40 MB + 64 KB per phone)\n",
                phoneCount > 0 ? (withPhones.total - idle.total) / double(phoneCount) : 0.0);
    std::printf("  shut-down (close to exit)     %6.0f ms   exit status %d\n", shutDownMs, status.value_or(-1));
    return status == 0 ? 0 : 1;
}
