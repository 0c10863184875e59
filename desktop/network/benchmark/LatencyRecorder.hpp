#pragma once
/// Send and arrival times of numbered states from many phones, and the
/// summary of one run: throughput, losses, latency percentiles.
///
///   LatencyRecorder recorder(phones, statesPerPhone);
///   recorder.sent(phone, index);        // on the phone, just before the send
///   recorder.arrived(phone, index);     // where the state is handled
///   auto summary = recorder.summarize();
///
/// Storage is allocated up front; `sent` and `arrived` allocate nothing and
/// take no lock. Thread-safety: `sent` and `arrived` from any thread, one
/// call per (phone, index) each; `summarize` once the run is over.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

class LatencyRecorder {
public:
    struct Summary {
        std::int64_t sent = 0;
        std::int64_t arrived = 0;
        double statesPerSecond = 0;
        double medianMicroseconds = 0;
        double p99Microseconds = 0;
        double maxMicroseconds = 0;
    };

    LatencyRecorder(int phones, int statesPerPhone);

    void sent(int phone, int index) noexcept;
    void arrived(int phone, int index) noexcept;

    std::int64_t arrivedCount() const noexcept { return arrivedCount_.load(); }
    std::int64_t sentCount() const noexcept { return sentCount_.load(); }
    Summary summarize() const;

private:
    static std::int64_t now() noexcept;
    std::size_t slot(int phone, int index) const noexcept {
        return static_cast<std::size_t>(phone) * static_cast<std::size_t>(statesPerPhone_) +
               static_cast<std::size_t>(index);
    }

    const int statesPerPhone_;
    std::vector<std::atomic<std::int64_t>> sendTimes_;
    std::vector<std::atomic<std::int64_t>> latencies_;  // -1 until arrived
    std::atomic<std::int64_t> sentCount_{0};
    std::atomic<std::int64_t> arrivedCount_{0};
    std::atomic<std::int64_t> firstSend_{INT64_MAX};
    std::atomic<std::int64_t> lastArrival_{0};
};
