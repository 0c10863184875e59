#include "CommonLibraries/settings/WholeFile.hpp"

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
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

}  // namespace

std::optional<std::string> readWholeFileIfExists(const std::filesystem::path& file) {
    Descriptor descriptor(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (descriptor.get() < 0) {
        const int error = errno;
        // Something may have appeared in between: only a path that is still missing reads as absent.
        if (error == ENOENT && !std::filesystem::exists(file)) return std::nullopt;
        raise("Cannot open file", file, error);
    }
    auto content = readAll(descriptor, file);
    descriptor.close(file);
    return content;
}

void replaceWholeFile(const std::filesystem::path& file, std::string_view content) {
    // Hidden and beside the file, so that the rename stays within one file system.
    const auto pattern = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    std::vector<char> temporaryName(pattern.begin(), pattern.end());
    temporaryName.push_back('\0');
    Descriptor descriptor(::mkostemp(temporaryName.data(), O_CLOEXEC));
    if (descriptor.get() < 0) raise("Cannot create temporary file", pattern, errno);
    const std::filesystem::path temporary(temporaryName.data());

    try {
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
