// Load benchmark of the network route: N phones send numbered controller
// states over loopback, from raw blocking sender threads, either to the real
// route (connection manager, handshake, per-phone UDP sockets, receive
// thread, back end) or to a plain blocking receive loop on one UDP socket
// with the receive buffer of N sockets: the floor the route is compared to.
// The two routes take turns, run after run, and the report gives medians.
// The feedback case goes the other way: a burst of rumble notifications at
// one phone that reads all the time, N/10 then N per repetition.
//
//   kestrova_network_benchmark [--quick] [--cases=1,10,100,1000,saturated,feedback] [--repeats=5] [--seconds=2]
//                              [--senders=4] [--receive-threads=1] [--io-threads=N] [--notifications=100000]
//
// Latency runs from the phone's send to `updateController` (for the plain
// loop, to its decoded state). CPU, context switches, system calls, futex
// calls, mutex locks and allocations are counted on the receiving threads
// only: the senders and the benchmark's own thread are left out.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/network/benchmark/AllocationCounter.hpp"
#include "desktop/network/benchmark/CaseReport.hpp"
#include "desktop/network/benchmark/FeedbackReport.hpp"
#include "desktop/network/benchmark/KestrovaRoute.hpp"
#include "desktop/network/benchmark/MutexCounter.hpp"
#include "desktop/network/benchmark/PlainUdpLoop.hpp"
#include "desktop/network/benchmark/RawSenders.hpp"
#include "desktop/network/benchmark/ThreadCounters.hpp"
#include "platform/posix/DescriptorLimit.hpp"

using namespace std::chrono_literals;

namespace {

struct Case {
    std::string name;
    int phones;
    int rate;  // states per second per phone; 0: saturated
};

const Case allCases[] = {
    {"1", 1, 200}, {"10", 10, 200}, {"100", 100, 200}, {"1000", 1000, 20}, {"saturated", 100, 0},
};

/// Room for the states of a saturated run, over all phones.
constexpr int saturatedStates = 4'000'000;

struct Options {
    std::vector<Case> cases{std::begin(allCases), std::end(allCases)};
    bool feedback = true;
    int notifications = 100'000;
    int repeats = 5;
    double seconds = 2;
    int senders = 4;
    KestrovaRoute::Threads threads;
};

const char* const usage =
    "usage: kestrova_network_benchmark [--quick] [--cases=1,10,100,1000,saturated,feedback] [--repeats=5] "
    "[--seconds=2] [--senders=4] [--receive-threads=1] [--io-threads=N] [--notifications=100000]";

void parseCases(const std::string& list, Options& options) {
    std::vector<Case> cases;
    options.feedback = false;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        if (name == "feedback") {
            options.feedback = true;
            continue;
        }
        const auto found = std::find_if(std::begin(allCases), std::end(allCases), [&](const Case& c) { return c.name == name; });
        if (found == std::end(allCases)) throw std::invalid_argument(usage);
        cases.push_back(*found);
    }
    options.cases = cases;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto value = argument.substr(argument.find('=') + 1);
        if (argument == "--quick") {
            parseCases("100,saturated,feedback", options);
            options.repeats = 3;
        } else if (argument.starts_with("--cases=")) {
            parseCases(value, options);
        } else if (argument.starts_with("--repeats=")) {
            options.repeats = std::max(1, std::stoi(value));
        } else if (argument.starts_with("--seconds=")) {
            options.seconds = std::stod(value);
        } else if (argument.starts_with("--senders=")) {
            options.senders = std::max(1, std::stoi(value));
        } else if (argument.starts_with("--receive-threads=")) {
            options.threads.receiveThreads = std::stoul(value);
        } else if (argument.starts_with("--io-threads=")) {
            options.threads.ioThreads = std::stoul(value);
        } else if (argument.starts_with("--notifications=")) {
            options.notifications = std::max(10, std::stoi(value));
        } else {
            throw std::invalid_argument(usage);
        }
    }
    return options;
}

/// Waits until every state sent has arrived, or none has for a while.
void drain(const LatencyRecorder& recorder) {
    auto arrived = recorder.arrivedCount();
    for (auto quiet = 0ms; recorder.arrivedCount() < recorder.sentCount() && quiet < 200ms; quiet += 2ms) {
        std::this_thread::sleep_for(2ms);
        if (recorder.arrivedCount() != arrived) quiet = 0ms;
        arrived = recorder.arrivedCount();
    }
}

/// One run: the senders' load to `ports`, counted on every thread that exists when it starts.
RunResult measure(RawSenders& senders, const std::vector<std::uint16_t>& ports, LatencyRecorder& recorder,
                  const RawSenders::Load& load, const Options& options, ThreadCounters::SystemCalls systemCalls) {
    ThreadCounters counters(systemCalls);
    const auto allocations = AllocationCounter::count();
    const auto locks = MutexCounter::count();
    const auto start = std::chrono::steady_clock::now();
    senders.run(ports, recorder, load, options.senders);
    const std::chrono::duration<double> sending = std::chrono::steady_clock::now() - start;
    drain(recorder);
    RunResult run;
    run.threads = counters.stop();
    run.allocations = AllocationCounter::count() - allocations;
    run.locks = MutexCounter::count() - locks;
    run.latency = recorder.summarize();
    run.sentPerSecond = static_cast<double>(recorder.sentCount()) / sending.count();
    run.systemCallsPerDatagram = run.perDatagram(run.threads.systemCalls);
    run.futexPerDatagram = run.perDatagram(run.threads.futexCalls);
    return run;
}

/// A timed run, then a run with the same load that counts the system calls.
template <typename Run>
RunResult timedThenCounted(const Run& run) {
    auto timed = run(ThreadCounters::SystemCalls::notCounted);
    const auto counted = run(ThreadCounters::SystemCalls::counted);
    timed.systemCallsPerDatagram = counted.systemCallsPerDatagram;
    timed.futexPerDatagram = counted.futexPerDatagram;
    return timed;
}

CaseReport runCase(const Case& c, const Options& options) {
    const bool saturated = c.rate == 0;
    const RawSenders::Load load{
        .rate = c.rate,
        .seconds = saturated ? options.seconds / 2 : options.seconds,
        .statesPerPhone = saturated ? saturatedStates / c.phones : std::max(1, static_cast<int>(c.rate * options.seconds)),
    };
    KestrovaRoute route(c.phones, options.threads);
    RawSenders senders(c.phones);
    // Long-lived like the route's receive thread: a thread made for each run would wake differently.
    PlainUdpLoop plain(static_cast<std::size_t>(c.phones) * PlainUdpLoop::defaultReceiveBuffer());
    const std::vector<std::uint16_t> plainPorts(static_cast<std::size_t>(c.phones), plain.port());

    std::ostringstream description;
    description << c.phones << " phones x " << (saturated ? std::string("as fast as ") + std::to_string(options.senders) + " senders go"
                                                          : std::to_string(c.rate) + " states/s")
                << ", " << load.seconds << " s";
    CaseReport report(c.name, c.phones, description.str());
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        RunResult ours;
        RunResult floor;
        const auto runKestrova = [&] {
            ours = timedThenCounted([&](ThreadCounters::SystemCalls systemCalls) {
                LatencyRecorder recorder(c.phones, load.statesPerPhone);
                route.recordInto(&recorder);
                auto run = measure(senders, route.udpPorts(), recorder, load, options, systemCalls);
                route.recordInto(nullptr);
                return run;
            });
        };
        const auto runPlain = [&] {
            floor = timedThenCounted([&](ThreadCounters::SystemCalls systemCalls) {
                LatencyRecorder recorder(c.phones, load.statesPerPhone);
                plain.recordInto(&recorder);
                auto run = measure(senders, plainPorts, recorder, load, options, systemCalls);
                plain.recordInto(nullptr);
                return run;
            });
        };
        // Turn about, so that neither route always runs on a warmer or a busier machine.
        if (repeat % 2 == 0) {
            runKestrova();
            runPlain();
        } else {
            runPlain();
            runKestrova();
        }
        report.add(ours, floor);
    }
    return report;
}

FeedbackReport runFeedback(const Options& options) {
    KestrovaRoute route(1, options.threads);
    FeedbackReport report(options.notifications);
    for (int repeat = 0; repeat < options.repeats; ++repeat) {
        const auto small = measureFeedbackBurst(route, options.notifications / 10);
        const auto large = measureFeedbackBurst(route, options.notifications);
        report.add(small, large);
    }
    return report;
}

std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    AllocationCounter::excludeThisThread();
    try {
        const auto options = parse(argc, argv);
        // Each phone holds four descriptors (two per side); the default soft limit is far below 1000 phones' worth.
        kestrova::platform::raiseDescriptorLimit();
        std::printf("Network load benchmark over loopback: %d runs per route and case, %d sender threads, "
                    "%zu receive thread(s), I/O pool of %zu threads; load average %s.\n",
                    options.repeats, options.senders, options.threads.receiveThreads, options.threads.ioThreads,
                    loadAverage().c_str());
        std::printf("Latency from the phone's send to updateController (plain loop: to its decoded state). "
                    "Per-datagram figures count the receiving side's threads only.\n");
        if (const char* reason = ThreadCounters::systemCallsUnavailableReason()) {
            std::printf("System and futex calls are not counted: %s.\n", reason);
        }
        if (!MutexCounter::available()) std::printf("Mutex locks are not counted in a sanitizer build.\n");
        std::printf("\n");
        std::vector<CaseReport> reports;
        for (const auto& c : options.cases) {
            reports.push_back(runCase(c, options));
            reports.back().print();
        }
        std::optional<FeedbackReport> feedback;
        if (options.feedback) {
            feedback.emplace(runFeedback(options));
            feedback->print();
        }
        std::printf("Load average at the end: %s.\n", loadAverage().c_str());
        for (const auto& report : reports) {
            for (const auto& goal : report.goals()) std::printf("goal %s\n", goal.c_str());
        }
        if (feedback) {
            for (const auto& goal : feedback->goals()) std::printf("goal %s\n", goal.c_str());
        }
        for (const auto& report : reports) std::printf("%s\n", report.summaryLine().c_str());
        if (feedback) std::printf("%s\n", feedback->summaryLine().c_str());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
