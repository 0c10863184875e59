#pragma once
/// Owner of one file descriptor: closes it when it goes out of scope.
///
///   runtime::UniqueDescriptor epoll(::epoll_create1(EPOLL_CLOEXEC));
///   if (!epoll) throwLastError("epoll_create1");
///
/// Thread-safety: one owner at a time, like any value.

#include <unistd.h>

#include <utility>

namespace runtime {

class UniqueDescriptor {
public:
    UniqueDescriptor() noexcept = default;
    explicit UniqueDescriptor(int descriptor) noexcept : descriptor_(descriptor) {}
    UniqueDescriptor(UniqueDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    UniqueDescriptor(const UniqueDescriptor&) = delete;
    UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;
    ~UniqueDescriptor() { reset(); }

    int get() const noexcept { return descriptor_; }
    explicit operator bool() const noexcept { return descriptor_ >= 0; }

    void reset() noexcept {
        if (descriptor_ >= 0) ::close(std::exchange(descriptor_, -1));
    }

private:
    int descriptor_ = -1;
};

/// Raises the socket layer's error for the current `errno`, naming the call that failed.
[[noreturn]] void throwLastError(const char* call);

}  // namespace runtime
