#pragma once
/// For tests of what children inherit: the process as the program leaves it
/// at start, its soft descriptor limit raised from a known value.
///
///   if (!raiseDescriptorLimitFrom(512)) GTEST_SKIP() << "no room above 512";
///   // a child started now must see 512
///
/// Thread-safety: call before the test starts threads.

#include <sys/resource.h>

#include "platform/posix/DescriptorLimit.hpp"

namespace kestrova::platform {

/// Sets the soft limit to `starting`, then raises it as the program does;
/// false when the hard limit leaves no room above `starting` or a step fails.
inline bool raiseDescriptorLimitFrom(rlim_t starting) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= starting) return false;
    limit.rlim_cur = starting;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    raiseDescriptorLimit();
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == limit.rlim_max;
}

}  // namespace kestrova::platform
