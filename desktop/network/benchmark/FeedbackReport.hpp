#pragma once
/// The report of the feedback case: per repetition a burst of N/10 and one of
/// N notifications; the figures are medians over the repetitions.
///
///   FeedbackReport report{100'000};
///   report.add(measureFeedbackBurst(route, 10'000), measureFeedbackBurst(route, 100'000));
///   report.print();
///   std::puts(report.summaryLine().c_str());
///
/// Thread-safety: one owner.

#include <string>
#include <vector>

#include "desktop/network/benchmark/FeedbackBurst.hpp"

class FeedbackReport {
public:
    explicit FeedbackReport(int notifications) : notifications_(notifications) {}

    void add(const FeedbackBurst& small, const FeedbackBurst& large);
    void print() const;

    /// `summary case=feedback notifications=... peak_growth_mb=... cpu_growth_ratio=... newest_frame_ms=...`
    std::string summaryLine() const;
    std::vector<std::string> goals() const;

private:
    struct Figures {
        double peakGrowthMegabytes;  // of the large burst
        double cpuGrowthRatio;       // CPU per notification, large burst over small
        double newestFrameMilliseconds;  // of the large burst
    };
    Figures medians() const;

    const int notifications_;
    std::vector<FeedbackBurst> small_;
    std::vector<FeedbackBurst> large_;
};
