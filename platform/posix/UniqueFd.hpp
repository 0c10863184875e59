#pragma once
/// Owner of one file descriptor: closes it when it goes out of scope.
///
///   kestrova::platform::UniqueFd fd{::open(path, O_RDWR | O_CLOEXEC)};
///   if (!fd) throw std::system_error(errno, std::generic_category(), path);
///
/// Thread-safety: one owner at a time, like any value.

#include <unistd.h>

#include <utility>

namespace kestrova::platform {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

private:
    int fd_ = -1;
};

}  // namespace kestrova::platform
