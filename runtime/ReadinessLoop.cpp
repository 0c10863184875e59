#include "runtime/ReadinessLoop.hpp"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "runtime/SystemError.hpp"

namespace runtime {

ReadinessLoop::ReadinessLoop(const std::string& name)
    : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wakeUp_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!epoll_) throwLastError("epoll_create1");
    if (!wakeUp_) throwLastError("eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the one event without a reader
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeUp_.get(), &event) != 0) throwLastError("epoll_ctl");
    thread_ = std::thread([this] { run(); });
    ::pthread_setname_np(thread_.native_handle(), name.substr(0, 15).c_str());
}

ReadinessLoop::~ReadinessLoop() {
    execute([this] { stopping_ = true; });
    thread_.join();
}

void ReadinessLoop::execute(std::function<void()> command) {
    bool wasIdle = false;
    {
        std::lock_guard lock(mutex_);
        wasIdle = commands_.empty();
        commands_.push_back(std::move(command));
    }
    // One wake-up for a run of commands: the loop takes them all at once.
    if (wasIdle) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeUp_.get(), &one, sizeof one);
    }
}

void ReadinessLoop::watch(int descriptor, Reader& reader) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &reader;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, descriptor, &event) != 0) throwLastError("epoll_ctl");
}

void ReadinessLoop::unwatch(int descriptor) {
    // Only fails for a descriptor that is not watched: nothing to undo then.
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, descriptor, nullptr);
}

void ReadinessLoop::run() {
    std::array<epoll_event, 64> events;
    while (!stopping_) {
        const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            throwLastError("epoll_wait");  // only for a broken loop: ends the process
        }
        bool commandsWaiting = false;
        for (int i = 0; i < count; ++i) {
            if (auto* reader = static_cast<Reader*>(events[static_cast<std::size_t>(i)].data.ptr)) {
                reader->onReadable();
            } else {
                commandsWaiting = true;
            }
        }
        // After the readers: a command may end a reader that this round still names.
        if (commandsWaiting) runCommands();
    }
}

void ReadinessLoop::runCommands() {
    std::vector<std::function<void()>> commands;
    {
        std::lock_guard lock(mutex_);
        commands.swap(commands_);
        std::uint64_t count = 0;
        [[maybe_unused]] const auto read = ::read(wakeUp_.get(), &count, sizeof count);
    }
    for (auto& command : commands) command();
}

}  // namespace runtime
