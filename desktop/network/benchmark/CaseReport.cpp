/*
 * Turns paired benchmark runs into printed rows and goal verdicts. add stores one Kestrova run and
 * one plain-loop run per repetition at the same index. print shows each route's medians and
 * spreads. medians, summaryLine and goals compare run i of one route with run i of the other and
 * take the median of those per-repetition differences and ratios. Figures a run may lack, such as
 * futex counts, stay optional, so one missing run makes that median missing.
 */
#include "desktop/network/benchmark/CaseReport.hpp"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "desktop/network/benchmark/MutexCounter.hpp"
#include "desktop/network/benchmark/ReportFigures.hpp"

namespace {

using ::median;

/// The median of figures that may be missing: none when one is.
std::optional<double> median(const std::vector<std::optional<double>>& values) {
    std::vector<double> present;
    for (const auto& value : values) {
        if (!value) return std::nullopt;
        present.push_back(*value);
    }
    // This calls the global median for doubles, brought in by the using declaration, not this
    // overload.
    return median(present);
}

// A zero floor gives 0 rather than dividing by zero; for example, 1800 over 2000 gives 0.9.
double ratio(double ours, double floor) { return floor > 0 ? ours / floor : 0; }

double lostFraction(const RunResult& run) {
    // Lost datagrams as a share of those sent, and 0 when nothing was sent; for example, 50 lost
    // of 10000 sent gives 0.005.
    return run.latency.sent > 0 ? static_cast<double>(run.lost()) / static_cast<double>(run.latency.sent) : 0;
}

/// "median [min..max]" of one figure over the runs.
std::string spread(const std::vector<RunResult>& runs, const std::function<double(const RunResult&)>& figure,
                   int decimals) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(figure(run));
    // For example, values 3, 5 and 4 give median 4, low 3 and high 5.
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return number(median(values), decimals) + " [" + number(*low, decimals) + ".." + number(*high, decimals) + "]";
}

void printRoute(const char* route, const std::vector<RunResult>& runs) {
    // System call and futex figures are optional per run, so they go through the optional median.
    std::vector<std::optional<double>> systemCalls;
    std::vector<std::optional<double>> futexCalls;
    std::vector<double> cpu, wakeUps, preempted, locks, allocations, sent, lost;
    for (const auto& run : runs) {
        systemCalls.push_back(run.systemCallsPerDatagram);
        futexCalls.push_back(run.futexPerDatagram);
        // CPU seconds become microseconds before being spread per datagram.
        cpu.push_back(run.perDatagram(run.threads.cpuSeconds * 1e6));
        wakeUps.push_back(run.perDatagram(static_cast<double>(run.threads.voluntarySwitches)));
        preempted.push_back(run.perDatagram(static_cast<double>(run.threads.involuntarySwitches)));
        locks.push_back(run.perDatagram(static_cast<double>(run.locks)));
        allocations.push_back(run.perDatagram(static_cast<double>(run.allocations)));
        sent.push_back(run.sentPerSecond);
        lost.push_back(static_cast<double>(run.lost()));
    }
    // Throughput and the latency figures show a spread, while sent and lost show only their
    // medians.
    std::printf("  %-8s sent/s %s  handled/s %s  lost %s\n", route, number(median(sent), 0).c_str(),
                spread(runs, [](const RunResult& r) { return r.latency.statesPerSecond; }, 0).c_str(),
                number(median(lost), 0).c_str());
    std::printf("  %-8s latency µs: median %s  p99 %s  max %s\n", "",
                spread(runs, [](const RunResult& r) { return r.latency.medianMicroseconds; }, 1).c_str(),
                spread(runs, [](const RunResult& r) { return r.latency.p99Microseconds; }, 1).c_str(),
                spread(runs, [](const RunResult& r) { return r.latency.maxMicroseconds; }, 0).c_str());
    std::printf("  %-8s per datagram: CPU %s µs, wake-ups %s, preemptions %s, system calls %s, futex %s, "
                "locks %s, allocations %s\n",
                "", number(median(cpu), 2).c_str(), number(median(wakeUps), 3).c_str(),
                number(median(preempted), 3).c_str(), number(median(systemCalls), 2).c_str(),
                number(median(futexCalls), 4).c_str(),
                MutexCounter::available() ? number(median(locks), 2).c_str() : "n/a",
                number(median(allocations), 4).c_str());
}

}  // namespace

CaseReport::CaseReport(std::string name, int phones, std::string load)
    : name_(std::move(name)), phones_(phones), load_(std::move(load)) {}

// Each call adds one repetition, so both vectors stay the same length; medians relies on that when
// it indexes both with i.
void CaseReport::add(const RunResult& kestrova, const RunResult& plain) {
    kestrova_.push_back(kestrova);
    plain_.push_back(plain);
}

void CaseReport::print() const {
    std::printf("case %s: %s, %zu runs per route, interleaved (median [min..max])\n", name_.c_str(), load_.c_str(),
                kestrova_.size());
    printRoute("Kestrova", kestrova_);
    printRoute("plain", plain_);
    const auto figures = medians();
    // %+.1f prints the added latency with a sign, so a negative value means Kestrova was faster at
    // the median.
    std::printf("  ratios to the plain loop: throughput %.2f, median latency %+.1f µs, p99 %.2f\n\n",
                figures.throughputRatio, figures.p50AddedMicroseconds, figures.p99Ratio);
}

CaseReport::Figures CaseReport::medians() const {
    std::vector<double> throughput, added, p99, wakeUps, allocations, lostAdded;
    std::vector<std::optional<double>> futex;
    for (std::size_t i = 0; i < kestrova_.size(); ++i) {
        const auto& ours = kestrova_[i];
        const auto& floor = plain_[i];
        // Per repetition, Kestrova over plain: 210000 against 200000 states/s gives 1.05. The
        // median latency is a difference in µs, and p99 is a ratio.
        throughput.push_back(ratio(ours.latency.statesPerSecond, floor.latency.statesPerSecond));
        added.push_back(ours.latency.medianMicroseconds - floor.latency.medianMicroseconds);
        p99.push_back(ratio(ours.latency.p99Microseconds, floor.latency.p99Microseconds));
        // Wake-ups, futex calls and allocations are Kestrova's own per-datagram figures, not
        // compared with the plain loop.
        wakeUps.push_back(ours.perDatagram(static_cast<double>(ours.threads.voluntarySwitches)));
        futex.push_back(ours.futexPerDatagram);
        allocations.push_back(ours.perDatagram(static_cast<double>(ours.allocations)));
        // For example, a lost share of 0.002 against 0.001 gives 0.001, which the saturated goal
        // prints as 0.10 points.
        lostAdded.push_back(lostFraction(ours) - lostFraction(floor));
    }
    return {median(throughput), median(added), median(p99), median(wakeUps), median(futex), median(allocations),
            median(lostAdded)};
}

std::string CaseReport::summaryLine() const {
    const auto figures = medians();
    std::ostringstream line;
    // The figures go out as key=value pairs on one line, and the lost share is not among them.
    line << "summary case=" << name_ << " phones=" << phones_ << " throughput_ratio=" << number(figures.throughputRatio, 2)
         << " p50_added_us=" << number(figures.p50AddedMicroseconds, 1) << " p99_ratio=" << number(figures.p99Ratio, 2)
         << " wakeups_per_datagram=" << number(figures.wakeUpsPerDatagram, 3)
         << " futex_per_datagram=" << number(figures.futexPerDatagram, 4)
         << " allocations_per_datagram=" << number(figures.allocationsPerDatagram, 4);
    return line.str();
}

std::vector<std::string> CaseReport::goals() const {
    const auto figures = medians();
    std::vector<std::string> goals;
    // Only the cases named "saturated" and "100" have goals; any other name gives an empty list.
    if (name_ == "saturated") {
        goals.push_back(verdict(figures.throughputRatio >= 1.0,
                                "saturated throughput >= 1.0x the plain loop (" + number(figures.throughputRatio, 2) + "x)"));
        // <= 0 lets Kestrova lose less than the plain loop but not more. The share is printed
        // times 100, as percentage points.
        goals.push_back(verdict(figures.lostFractionAdded <= 0,
                                "nothing lost that the plain loop keeps (lost share " +
                                    number(figures.lostFractionAdded * 100, 2) + " points over the plain loop's)"));
    } else if (name_ == "100") {
        goals.push_back(verdict(figures.p50AddedMicroseconds <= 10,
                                "median latency added <= 10 µs (" + number(figures.p50AddedMicroseconds, 1) + " µs)"));
        goals.push_back(verdict(figures.p99Ratio <= 1.5, "p99 <= 1.5x (" + number(figures.p99Ratio, 2) + "x)"));
        goals.push_back(verdict(figures.wakeUpsPerDatagram <= 1.1,
                                "<= 1.1 wake-ups per datagram (" + number(figures.wakeUpsPerDatagram, 3) + ")"));
        // An absent futex figure fails this goal instead of counting as zero.
        goals.push_back(verdict(figures.futexPerDatagram && *figures.futexPerDatagram == 0,
                                "no futex call (" + number(figures.futexPerDatagram, 4) + " per datagram)"));
        goals.push_back(verdict(figures.allocationsPerDatagram == 0,
                                "no allocation (" + number(figures.allocationsPerDatagram, 4) + " per datagram)"));
    }
    return goals;
}
