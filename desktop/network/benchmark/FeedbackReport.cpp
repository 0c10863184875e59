/*
 * Collects pairs of feedback bursts, one with fewer and one with more notifications per run, and
 * reports on them. print lists every burst's own figures. medians compares only within a run: it
 * takes the larger burst's memory growth and newest-frame delay, and how its CPU per notification
 * compares with the smaller burst's. goals checks those medians against fixed limits.
 */
#include "desktop/network/benchmark/FeedbackReport.hpp"

#include <cstdio>
#include <sstream>

#include "desktop/network/benchmark/ReportFigures.hpp"

namespace {

// CPU seconds per notification; for example, 0.2 s over 100000 notifications gives 2 µs.
double perNotification(const FeedbackBurst& burst) { return burst.cpuSeconds / burst.notifications; }

}  // namespace

// Both bursts are stored at the same index, so medians can divide run i's large figure by run i's
// small one.
void FeedbackReport::add(const FeedbackBurst& small, const FeedbackBurst& large) {
    small_.push_back(small);
    large_.push_back(large);
}

void FeedbackReport::print() const {
    std::printf("case feedback: one phone reading all the time, rumble set by one thread as fast as it goes, "
                "%zu runs (each run's figures)\n",
                large_.size());
    // The small bursts print first, then the large ones, each in run order.
    for (const auto* bursts : {&small_, &large_}) {
        for (const auto& burst : *bursts) {
            std::printf("  %7d notifications: peak memory growth %6.2f MB, CPU %7.1f ms (%.2f µs per notification), "
                        "frames read %d, the newest %.2f ms after the last notification\n",
                        burst.notifications, burst.peakGrowthMegabytes, burst.cpuSeconds * 1e3,
                        perNotification(burst) * 1e6, burst.framesRead, burst.newestFrameMilliseconds);
        }
    }
    std::printf("\n");
}

FeedbackReport::Figures FeedbackReport::medians() const {
    std::vector<double> growth, ratio, newest;
    for (std::size_t i = 0; i < large_.size(); ++i) {
        growth.push_back(large_[i].peakGrowthMegabytes);
        // A ratio of 1 means CPU per notification stayed flat as the burst grew; for example, 2.4
        // µs against 2.0 µs gives 1.2.
        ratio.push_back(perNotification(large_[i]) / perNotification(small_[i]));
        newest.push_back(large_[i].newestFrameMilliseconds);
    }
    return {median(growth), median(ratio), median(newest)};
}

std::string FeedbackReport::summaryLine() const {
    const auto figures = medians();
    std::ostringstream line;
    line << "summary case=feedback notifications=" << notifications_
         << " peak_growth_mb=" << number(figures.peakGrowthMegabytes, 2)
         << " cpu_growth_ratio=" << number(figures.cpuGrowthRatio, 2)
         << " newest_frame_ms=" << number(figures.newestFrameMilliseconds, 2);
    return line.str();
}

std::vector<std::string> FeedbackReport::goals() const {
    const auto figures = medians();
    // Three verdicts, always in this order, one per limit.
    return {
        verdict(figures.peakGrowthMegabytes <= 4,
                "feedback peak memory growth <= 4 MB (" + number(figures.peakGrowthMegabytes, 2) + " MB)"),
        verdict(figures.cpuGrowthRatio <= 1.5,
                "feedback CPU per notification grows <= 1.5x (" + number(figures.cpuGrowthRatio, 2) + "x)"),
        verdict(figures.newestFrameMilliseconds <= 50,
                "newest feedback frame <= 50 ms after the last notification (" +
                    number(figures.newestFrameMilliseconds, 2) + " ms)"),
    };
}
