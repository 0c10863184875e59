#pragma once
/// What the threads of the process under test cost over one run: CPU time,
/// context switches, and (where the kernel lets the benchmark count
/// tracepoints, and when asked) system calls and futex calls.
///
///   ThreadCounters counters(ThreadCounters::SystemCalls::counted);  // every thread that exists now, but the caller
///   run();
///   auto totals = counters.stop();
///
/// Counting system calls puts every call of the counted threads on the
/// kernel's slow path: it costs a thread that makes more calls more time, so
/// latency is better measured in runs that do not count them.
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

    enum class SystemCalls {
        counted,     ///< through tracepoints, where the kernel allows it
        notCounted,  ///< no tracepoint: the calls run at their usual cost
    };

    explicit ThreadCounters(SystemCalls systemCalls);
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
