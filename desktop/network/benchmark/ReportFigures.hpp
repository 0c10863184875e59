#pragma once
/// Helpers the benchmark's reports share: medians, figures as text, goal verdicts.
///
///   std::printf("%s\n", verdict(median(ratios) <= 1.5, "ratio <= 1.5x").c_str());
///
/// Thread-safety: no state.

#include <optional>
#include <string>
#include <vector>

/// The median of `values`; 0 when there are none.
double median(std::vector<double> values);

/// `value` with `decimals` decimals; "n/a" when there is none.
std::string number(const std::optional<double>& value, int decimals);

/// "held:   <goal>" or "missed: <goal>".
std::string verdict(bool held, const std::string& goal);
