#pragma once
/// The process environment's lock: a change to the environment and a child
/// start that copies it take turns, so a child never gets an environment that
/// is half changed, or changed for this process alone for a moment.
///
///   std::shared_lock copying(kestrova::platform::environmentLock());  // around the fork of a child
///   std::unique_lock changing(kestrova::platform::environmentLock()); // around setenv ... unsetenv
///
/// Thread-safety: that is its job.

#include <shared_mutex>

namespace kestrova::platform {

inline std::shared_mutex& environmentLock() {
    static std::shared_mutex lock;
    return lock;
}

}  // namespace kestrova::platform
