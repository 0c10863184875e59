#pragma once
/// The descriptors this process has open, each with what it refers to, for
/// tests that check that nothing is left behind: a failing comparison names
/// the descriptors that differ.
///
///   const auto before = openDescriptors();
///   ...
///   EXPECT_EQ(openDescriptors(), before);
///
/// Thread-safety: safe from any thread (a snapshot of /proc/self/fd).

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

namespace kestrova::platform {

/// Descriptor number to its target ("socket:[4711]", "pipe:[42]", a path).
using OpenDescriptors = std::map<int, std::string>;

inline OpenDescriptors openDescriptors() {
    OpenDescriptors open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code closedMeanwhile;
        const auto target = std::filesystem::read_symlink(entry.path(), closedMeanwhile);
        if (!closedMeanwhile) open.emplace(std::stoi(entry.path().filename()), target.string());
    }
    return open;
}

}  // namespace kestrova::platform
