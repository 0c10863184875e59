#pragma once
/// What one run of one route measured, and the per-datagram figures the
/// report gives. System and futex calls come from a second run with the
/// same load that counted them (counting them slows the calls down).
///
///   RunResult run{recorder.summarize(), counters.stop(), allocations, locks};
///   double wakeUps = run.perDatagram(run.threads.voluntarySwitches);
///
/// Thread-safety: a value.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "desktop/network/benchmark/LatencyRecorder.hpp"
#include "desktop/network/benchmark/ThreadCounters.hpp"

struct RunResult {
    LatencyRecorder::Summary latency;
    ThreadCounters::Totals threads;
    std::uint64_t allocations = 0;
    std::uint64_t locks = 0;
    double sentPerSecond = 0;
    std::optional<double> systemCallsPerDatagram;
    std::optional<double> futexPerDatagram;

    /// `total` spread over the datagrams handled.
    double perDatagram(double total) const {
        return total / static_cast<double>(std::max<std::int64_t>(1, latency.arrived));
    }
    std::optional<double> perDatagram(const std::optional<std::int64_t>& total) const {
        if (!total) return std::nullopt;
        return perDatagram(static_cast<double>(*total));
    }
    std::int64_t lost() const { return latency.sent - latency.arrived; }
};
