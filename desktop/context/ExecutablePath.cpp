#include "desktop/context/ExecutablePath.hpp"

#include <system_error>

#include "runtime/Errors.hpp"

std::filesystem::path getExecutablePath() {
    // The link holds the true path, whatever its length or encoding.
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) throw runtime::IllegalStateException("Failed to read executable path");
    return path;
}
