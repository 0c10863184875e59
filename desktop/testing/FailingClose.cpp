#include "desktop/testing/FailingClose.hpp"

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> failing{-1};

}  // namespace

void failNextCloseOf(int descriptor) { failing = descriptor; }

// The linker's --wrap=close sends the program's calls of close here, and
// __real_close to the C library's.
extern "C" int __real_close(int descriptor);

extern "C" int __wrap_close(int descriptor) {
    int armed = descriptor;
    if (!failing.compare_exchange_strong(armed, -1)) return __real_close(descriptor);
    __real_close(descriptor);
    errno = EIO;
    return -1;
}
