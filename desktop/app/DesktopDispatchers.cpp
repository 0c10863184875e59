#include "desktop/app/DesktopDispatchers.hpp"

#include <algorithm>

namespace {
/// Tasks that block a thread (file reads, usbmuxd calls) share this pool, so
/// it is wide enough that a few of them never starve the rest.
constexpr std::size_t minimumIoThreads = 64;
}  // namespace

DesktopDispatchers::DesktopDispatchers()
    : io_("Dispatchers.IO", ioThreadCount()),
      default_("Dispatchers.Default", runtime::ThreadPool::processorCount()),
      dispatchers_(io_, default_, default_, default_) {}

std::size_t DesktopDispatchers::ioThreadCount() {
    return std::max(minimumIoThreads, runtime::ThreadPool::processorCount());
}
