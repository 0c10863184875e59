#pragma once
/// The report of one benchmark case: a row per route with the medians of its
/// runs (and their spread), and the case's summary line, whose ratios are
/// taken run by run against the plain loop's run of the same repetition.
///
///   CaseReport report{"100", 100, "100 phones x 200 states/s"};
///   report.add(kestrovaRun, plainRun);   // once per repetition
///   report.print();
///   std::puts(report.summaryLine().c_str());
///
/// Thread-safety: one owner.

#include <optional>
#include <string>
#include <vector>

#include "desktop/network/benchmark/RunResult.hpp"

class CaseReport {
public:
    CaseReport(std::string name, int phones, std::string load);

    void add(const RunResult& kestrova, const RunResult& plain);
    void print() const;

    /// `summary case=... phones=... throughput_ratio=...`, medians over the repetitions.
    std::string summaryLine() const;
    /// Which of the goals that concern this case held; empty for a case without goals.
    std::vector<std::string> goals() const;

private:
    struct Figures {
        double throughputRatio;
        double p50AddedMicroseconds;
        double p99Ratio;
        double wakeUpsPerDatagram;
        std::optional<double> futexPerDatagram;
        double allocationsPerDatagram;
        double lostFractionAdded;  // Kestrova's lost share minus the plain loop's
    };
    Figures medians() const;

    const std::string name_;
    const int phones_;
    const std::string load_;
    std::vector<RunResult> kestrova_;
    std::vector<RunResult> plain_;
};
