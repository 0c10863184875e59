/*
 * Keeps send times and latencies in flat atomic arrays indexed by phone × statesPerPhone + index,
 * so a state's send and its arrival meet in one slot without a lock. summarize counts only slots
 * whose latency is no longer -1.
 */
#include "desktop/network/benchmark/LatencyRecorder.hpp"

#include <algorithm>

LatencyRecorder::LatencyRecorder(int phones, int statesPerPhone)
    : statesPerPhone_(statesPerPhone),
      sendTimes_(static_cast<std::size_t>(phones) * static_cast<std::size_t>(statesPerPhone)),
      latencies_(sendTimes_.size()) {
    for (auto& latency : latencies_) latency.store(-1);
}

// Nanoseconds on the steady clock; only differences are used, so its epoch does not matter.
std::int64_t LatencyRecorder::now() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void LatencyRecorder::sent(int phone, int index) noexcept {
    const auto time = now();
    sendTimes_[slot(phone, index)].store(time);
    sentCount_.fetch_add(1);
    auto first = firstSend_.load();
    // Lowers firstSend_ to this time unless a smaller one is there; a failed exchange reloads
    // `first`, and the loop goes on only while this time is still smaller.
    while (time < first && !firstSend_.compare_exchange_weak(first, time)) {
    }
}

void LatencyRecorder::arrived(int phone, int index) noexcept {
    const auto time = now();
    const auto at = slot(phone, index);
    if (at >= latencies_.size()) return;  // not one of ours
    latencies_[at].store(time - sendTimes_[at].load());
    arrivedCount_.fetch_add(1);
    auto last = lastArrival_.load();
    while (time > last && !lastArrival_.compare_exchange_weak(last, time)) {
    }
}

LatencyRecorder::Summary LatencyRecorder::summarize() const {
    std::vector<double> microseconds;
    for (const auto& latency : latencies_) {
        const auto nanoseconds = latency.load();
        if (nanoseconds >= 0) microseconds.push_back(static_cast<double>(nanoseconds) / 1000.0);
    }
    Summary summary;
    summary.sent = sentCount_.load();
    summary.arrived = static_cast<std::int64_t>(microseconds.size());
    if (microseconds.empty()) return summary;
    std::sort(microseconds.begin(), microseconds.end());
    // Rounds the rank down: with 101 samples, 0.99 picks index 99; with 10 it picks index 8, since
    // 0.99 × 9 = 8.91.
    const auto at = [&](double fraction) {
        return microseconds[static_cast<std::size_t>(fraction * static_cast<double>(microseconds.size() - 1))];
    };
    summary.medianMicroseconds = at(0.5);
    summary.p99Microseconds = at(0.99);
    summary.maxMicroseconds = microseconds.back();
    // The span runs from the earliest send to the latest arrival; a span of zero or less gives 0
    // instead of a division.
    const auto seconds = static_cast<double>(lastArrival_.load() - firstSend_.load()) / 1e9;
    summary.statesPerSecond = seconds > 0 ? static_cast<double>(summary.arrived) / seconds : 0;
    return summary;
}
