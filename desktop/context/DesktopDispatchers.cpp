#include "desktop/context/DesktopDispatchers.hpp"

#include <algorithm>
#include <atomic>

#include "runtime/Errors.hpp"

namespace {
/// Tasks that block a thread (file reads, usbmuxd calls) share this pool, so
/// it is wide enough that a few of them never starve the rest.
constexpr std::size_t minimumIoThreads = 64;

std::atomic<const DesktopDispatchers*> currentInstance{nullptr};
}  // namespace

DesktopDispatchers::DesktopDispatchers()
    : io_("Dispatchers.IO", ioThreadCount()),
      default_("Dispatchers.Default", runtime::ThreadPool::processorCount()),
      dispatchers_(io_, default_, default_, default_) {
    const DesktopDispatchers* none = nullptr;
    currentInstance.compare_exchange_strong(none, this);
}

DesktopDispatchers::~DesktopDispatchers() {
    const DesktopDispatchers* self = this;
    currentInstance.compare_exchange_strong(self, nullptr);
}

const com::marvolde::common::utils::AppCoroutineDispatchers& DesktopDispatchers::current() {
    const DesktopDispatchers* instance = currentInstance.load();
    if (instance == nullptr) throw runtime::IllegalStateException("No DesktopDispatchers exists");
    return instance->dispatchers();
}

std::size_t DesktopDispatchers::ioThreadCount() {
    return std::max(minimumIoThreads, runtime::ThreadPool::processorCount());
}
