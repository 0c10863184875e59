#pragma once
/// How many descriptors this process has open, for tests that check that
/// nothing is left behind.
///
///   const auto before = openDescriptors();
///   ...
///   EXPECT_TRUE(eventually([&] { return openDescriptors() == before; }));
///
/// Thread-safety: safe from any thread (a snapshot of /proc/self/fd).

#include <dirent.h>

#include <cstddef>

inline std::size_t openDescriptors() {
    std::size_t count = 0;
    DIR* folder = ::opendir("/proc/self/fd");
    while (::readdir(folder)) ++count;
    ::closedir(folder);
    return count;
}
