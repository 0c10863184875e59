/*
 * Lifts the soft descriptor limit to the hard one; a failed read or equal limits leave it
 * untouched.
 */
#include "runtime/DescriptorLimit.hpp"

#include <sys/resource.h>

namespace runtime {

void raiseDescriptorLimit() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace runtime
