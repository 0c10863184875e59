/*
 * Measures a burst of feedback sent to one phone of a KestrovaRoute. A reader thread plays the
 * phone on its TCP socket while the calling thread pushes numbered frames through
 * XboxEmulator::sendFeedback. Memory comes from /proc/self/status after the peak is reset, CPU
 * from the process clock minus the reader thread's own, and latency from the last send to the
 * reader seeing that frame's number. Each frame carries its index in its last three bytes, so the
 * reader can spot the last one even when older frames were replaced.
 */
#include "desktop/network/benchmark/FeedbackBurst.hpp"

#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/SystemError.hpp"

namespace {

using Clock = std::chrono::steady_clock;

/// Feedback frames carry no sequence number: 2 length bytes, the version, the type, 3 payload bytes.
constexpr std::size_t frameSize = 8;

runtime::ByteBuffer numberedFrame(int index) {
    // The index's low 24 bits go big-endian into bytes 5 to 7, so indexes must stay below 16777216
    // to be told apart.
    return runtime::ByteBuffer({8, 0, 1, 3, 2, static_cast<std::uint8_t>(index >> 16),
                                static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)});
}

/// A field of /proc/self/status, in kB.
double statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // For example, "VmRSS:   10240 kB" gives 10240, because stod skips the leading spaces and
        // stops at " kB".
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
    }
    throw std::runtime_error("no " + field + " in /proc/self/status");
}

/// From now on the peak resident memory (VmHWM) starts at the current one.
void resetPeakMemory() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    // Writing 5 here makes Linux reset VmHWM to the current resident size.
    clearRefs << "5";
    if (!clearRefs.flush()) throw std::runtime_error("cannot reset the peak memory (/proc/self/clear_refs)");
}

double cpuSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// The phone: reads whole frames until the one numbered `last`, bounded by the socket's receive time-out.
struct PhoneReader {
    int socket;
    int last;
    Clock::time_point arrival{};
    int frames = 0;
    double cpuSeconds = 0;
    bool arrived = false;

    void operator()() {
        // Leftover bytes of a partial frame are moved to the front after each read, so held is
        // below frameSize when the next recv starts.
        std::array<std::uint8_t, 64 * 1024> buffer{};
        std::size_t held = 0;
        while (!arrived) {
            // Each read is appended after any partial frame still held.
            const auto received = ::recv(socket, buffer.data() + held, buffer.size() - held, 0);
            if (received <= 0) break;  // the time-out, or the route hung up
            held += static_cast<std::size_t>(received);
            std::size_t at = 0;
            // Every whole 8-byte frame is counted, including any that follow the last one in the
            // same read.
            for (; held - at >= frameSize; at += frameSize) {
                ++frames;
                // Rebuilds the index from bytes 5 to 7 as numberedFrame wrote them.
                const int index = buffer[at + 5] << 16 | buffer[at + 6] << 8 | buffer[at + 7];
                if (index == last) {
                    arrival = Clock::now();
                    arrived = true;
                }
            }
            std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(held),
                      buffer.begin());
            held -= at;
        }
        // This is read on the reader thread itself, so it is that thread's CPU time, later taken
        // off the process total.
        cpuSeconds = ::cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }
};

}  // namespace

FeedbackBurst measureFeedbackBurst(KestrovaRoute& route, int notifications) {
    const auto connection = route.connection(0);
    const int socket = route.phoneSocket(0);
    // A 10-second receive time-out ends the reader if the last frame never comes.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) runtime::throwLastError("setsockopt");

    // last is notifications - 1, the index of the final frame sent.
    PhoneReader reader{.socket = socket, .last = notifications - 1};
    std::thread phone(std::ref(reader));
    // The peak is reset just before the burst, so VmHWM afterwards reflects this burst's growth
    // over VmRSS.
    resetPeakMemory();
    const double residentBefore = statusKilobytes("VmRSS");
    const double cpuBefore = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    Clock::time_point lastNotification;
    for (int i = 0; i < notifications; ++i) {
        // The clock is read just before the final send, so the newest-frame time includes that
        // send's own work.
        if (i == notifications - 1) lastNotification = Clock::now();
        XboxEmulator::sendFeedback(connection, numberedFrame(i));
    }
    phone.join();
    // arrived stays false when recv timed out or the route closed before the last frame.
    if (!reader.arrived) throw std::runtime_error("the newest feedback frame never reached the phone");

    FeedbackBurst burst;
    burst.notifications = notifications;
    burst.peakGrowthMegabytes = (statusKilobytes("VmHWM") - residentBefore) / 1024;
    // Process CPU minus the reader's CPU leaves the sending thread and the route's own threads.
    burst.cpuSeconds = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuBefore - reader.cpuSeconds;
    burst.newestFrameMilliseconds = std::chrono::duration<double, std::milli>(reader.arrival - lastNotification).count();
    burst.framesRead = reader.frames;
    return burst;
}
