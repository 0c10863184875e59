#include "platform/instance/SingleInstanceLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace kestrova::platform::instance {
namespace {

/// Whether only this user can reach `folder`, so no other user can take the
/// lock's name first.
bool isPrivateFolder(const std::filesystem::path& folder) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::getuid() && (status.st_mode & 077) == 0;
}

/// A lock file held with flock in the user's private folder.
std::optional<SingleInstanceLock> lockFile(const std::filesystem::path& folder, std::string_view name) {
    const auto path = folder / (std::string(name) + ".lock");
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return SingleInstanceLock{};
    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return SingleInstanceLock{descriptor};
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) return std::nullopt;
    return SingleInstanceLock{};
}

/// A bound abstract socket named after `name` and the user id: the name frees
/// itself when the socket closes.
std::optional<SingleInstanceLock> lockSocket(std::string_view name) {
    const std::string address = std::string(name) + "-" + std::to_string(::getuid());
    sockaddr_un socketAddress{};
    socketAddress.sun_family = AF_UNIX;
    if (address.size() + 1 > sizeof socketAddress.sun_path) return SingleInstanceLock{};
    // A leading NUL byte puts the name in the abstract namespace.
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

}  // namespace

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

std::filesystem::path userRuntimeFolder() {
    return std::filesystem::path("/run/user") / std::to_string(::getuid());
}

std::optional<SingleInstanceLock> acquireSingleInstanceLock(std::string_view name,
                                                            const std::filesystem::path& privateFolder) {
    // The folder is chosen from the user id alone, never from the environment,
    // so every start of this user meets the same lock.
    if (isPrivateFolder(privateFolder)) return lockFile(privateFolder, name);
    return lockSocket(name);
}

}  // namespace kestrova::platform::instance
