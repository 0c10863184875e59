#pragma once
/// What the threads of the process under test cost over one run: CPU time,
/// context switches, and (where the kernel lets the benchmark count
/// tracepoints) system calls and futex calls.
///
///   ThreadCounters counters;   // counts every thread that exists now, except the caller
///   run();
///   auto totals = counters.stop();
///
/// Threads started after the counters (the load generators) are left out,
/// as is the calling thread. Voluntary switches are the times a thread went
/// to sleep: each needed a wake-up. Thread-safety: one owner.

#include <cstdint>
#include <optional>
#include <vector>

class ThreadCounters {
public:
    struct Totals {
        double cpuSeconds = 0;
        std::int64_t voluntarySwitches = 0;
        std::int64_t involuntarySwitches = 0;
        std::optional<std::int64_t> systemCalls;  // empty where tracepoints cannot be counted
        std::optional<std::int64_t> futexCalls;
    };

    ThreadCounters();
    ~ThreadCounters();
    ThreadCounters(const ThreadCounters&) = delete;
    ThreadCounters& operator=(const ThreadCounters&) = delete;

    Totals stop();

    /// Why system calls are not counted, or empty when they are.
    static const char* systemCallsUnavailableReason();

private:
    struct Thread {
        int tid;
        Totals start;
        int systemCallCounter = -1;
        int futexCounter = -1;
    };

    std::vector<Thread> threads_;
};
