#pragma once
/// Lets the process open as many descriptors as the system allows it (every
/// phone holds a TCP and a UDP socket, and the soft limit is often far below
/// the hard one), while the programs it starts get the limit it started
/// with: a program that sizes `select()` sets by it breaks above 1024.
///
///   int main() { kestrova::platform::raiseDescriptorLimit(); ... }
///   // in a child, between fork and exec:
///   kestrova::platform::restoreStartingDescriptorLimit();
///
/// Thread-safety: raise once at start, before other threads open descriptors
/// or start children; the restore only reads what the raise left.

#include <sys/resource.h>

namespace kestrova::platform {

namespace detail {
/// The limit in place before the raise changed it; unset while nothing changed.
inline rlimit startingDescriptorLimit{};
inline bool descriptorLimitRaised = false;
}  // namespace detail

/// Raises the soft limit on open descriptors to the hard limit; a failure
/// leaves the limit as it was and is not an error.
inline void raiseDescriptorLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    const rlimit starting = limit;
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    detail::startingDescriptorLimit = starting;
    detail::descriptorLimitRaised = true;
}

/// Puts back the soft limit that the raise replaced; nothing when it replaced
/// none. Only a system call: safe in a child between fork and exec.
inline void restoreStartingDescriptorLimit() noexcept {
    if (detail::descriptorLimitRaised) ::setrlimit(RLIMIT_NOFILE, &detail::startingDescriptorLimit);
}

}  // namespace kestrova::platform
