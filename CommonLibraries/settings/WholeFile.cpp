#include "CommonLibraries/settings/WholeFile.hpp"

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace com::marvolde::common::settings {

namespace {

[[noreturn]] void raise(const char* what, const std::filesystem::path& file, int error) {
    throw std::filesystem::filesystem_error(what, file, std::error_code(error, std::system_category()));
}

/// Owns an open descriptor; `close()` reports the error that a silent close would hide.
class Descriptor {
public:
    explicit Descriptor(int fd) noexcept : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const noexcept { return fd_; }

    void close(const std::filesystem::path& file) {
        // Linux releases the descriptor even when close fails, so it is never retried.
        const int result = ::close(std::exchange(fd_, -1));
        if (result != 0 && errno != EINTR) raise("Cannot close file", file, errno);
    }

private:
    int fd_;
};

std::string readAll(const Descriptor& descriptor, const std::filesystem::path& file) {
    std::string content;
    char chunk[8192];
    for (;;) {
        const ssize_t count = ::read(descriptor.get(), chunk, sizeof chunk);
        if (count > 0) {
            content.append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0) {
            return content;
        } else if (errno != EINTR) {
            raise("Cannot read file", file, errno);
        }
    }
}

void writeAll(const Descriptor& descriptor, std::string_view content, const std::filesystem::path& file) {
    while (!content.empty()) {
        const ssize_t count = ::write(descriptor.get(), content.data(), content.size());
        if (count >= 0) {
            content.remove_prefix(static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            raise("Cannot write file", file, errno);
        }
    }
}

/// The file that `file` names once every symbolic link on its last step is followed.
std::filesystem::path followLinks(const std::filesystem::path& file) {
    constexpr int maximumLinks = 40;  // as the kernel allows
    std::filesystem::path target = file;
    for (int links = 0; std::filesystem::is_symlink(target); ++links) {
        if (links == maximumLinks) raise("Cannot replace file", file, ELOOP);
        const auto next = std::filesystem::read_symlink(target);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

/// The permission bits of the file at `file`, or nothing when there is none.
std::optional<mode_t> permissionsOf(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) == 0) return status.st_mode & 07777;
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    raise("Cannot read file status", file, errno);
}

/// The descriptor of a new, empty file named after `file` in its folder,
/// hidden, so that a rename stays within one file system.
int createBeside(const std::filesystem::path& file, mode_t mode, std::filesystem::path& created) {
    thread_local std::mt19937 random{std::random_device{}()};
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<std::size_t> letter(0, letters.size() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Appended piece by piece: g++ 12 at -O3 takes "." + string&& for an overlapping copy.
        std::string name = ".";
        name += file.filename().string();
        name += '.';
        for (int i = 0; i < 6; ++i) name += letters[letter(random)];
        created = file.parent_path() / name;
        // The kernel applies the umask to `mode`, as for any new file.
        const int fd = ::open(created.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) return fd;
        if (errno != EEXIST) raise("Cannot create temporary file", created, errno);
    }
    raise("Cannot create temporary file", created, EEXIST);
}

}  // namespace

std::optional<std::string> readWholeFileIfExists(const std::filesystem::path& file) {
    Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor.get() < 0) {
        const int error = errno;
        // Something may have appeared in between: only a path that is still missing reads as absent.
        const bool missing = error == ENOENT || error == ENOTDIR;
        if (missing && !std::filesystem::exists(file)) return std::nullopt;
        raise("Cannot open file", file, error);
    }
    auto content = readAll(descriptor, file);
    descriptor.close(file);
    return content;
}

void replaceWholeFile(const std::filesystem::path& link, std::string_view content) {
    const auto file = followLinks(link);
    const auto oldPermissions = permissionsOf(file);
    std::filesystem::path temporary;
    // Owner-only until the old permissions are copied, so the content is never more open than before.
    Descriptor descriptor(createBeside(file, oldPermissions ? 0600 : 0666, temporary));

    try {
        if (oldPermissions && ::fchmod(descriptor.get(), *oldPermissions) != 0) {
            raise("Cannot set permissions", temporary, errno);
        }
        writeAll(descriptor, content, temporary);
        if (::fsync(descriptor.get()) != 0) raise("Cannot flush file", temporary, errno);
        descriptor.close(temporary);
        if (::rename(temporary.c_str(), file.c_str()) != 0) raise("Cannot replace file", file, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

}  // namespace com::marvolde::common::settings
