#include "platform/instance/SingleInstanceLock.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace kestrova::platform::instance {

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
    if (this != &other) {
        close();
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

void SingleInstanceLock::close() noexcept {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

std::optional<SingleInstanceLock> acquireSingleInstanceLock(std::string_view name) {
    // Keyed by nothing from the environment, so that every start of this user
    // meets the same lock, and by the user id, so that users do not meet.
    const std::string address = std::string(name) + "-" + std::to_string(::getuid());
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof socketAddress.sun_path) return SingleInstanceLock{};
    // A leading NUL byte puts the name in the abstract namespace: no file to
    // leave behind, and the name frees itself when the socket closes.
    std::memcpy(socketAddress.sun_path + 1, address.data(), address.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + address.size());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return SingleInstanceLock{};
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&socketAddress), length) == 0) {
        return SingleInstanceLock{descriptor};
    }
    const int error = errno;
    ::close(descriptor);
    if (error == EADDRINUSE) return std::nullopt;
    return SingleInstanceLock{};
}

}  // namespace kestrova::platform::instance
