/*
 * Small number and text helpers for benchmark reports, each a free function with no shared state.
 */
#include "desktop/network/benchmark/ReportFigures.hpp"

#include <algorithm>
#include <cstdio>

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto middle = values.size() / 2;
    // An even count averages the two middle values: {3, 1, 4, 2} sorts to 1 2 3 4 and gives 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string number(const std::optional<double>& value, int decimals) {
    if (!value) return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, *value);
    return text;
}

std::string verdict(bool held, const std::string& goal) { return (held ? "held:   " : "missed: ") + goal; }
