#pragma once
/// A per-user lock that one process at a time can hold, released by the
/// system when its holder ends, however it ends.
///
///   auto lock = acquireSingleInstanceLock("94c4cf86-d6e4-4a10-b472-2d8dd7259dd5");
///   if (!lock) return;  // another process of this user holds it
///   ...
///   lock->close();
///
/// The lock is a file "<name>.lock" held with flock in the user's private
/// runtime folder (/run/user/<uid>, owned by the user and closed to others);
/// where the system has no such folder, an abstract Unix socket named after
/// `name` and the user id. Neither depends on the environment (a start with
/// XDG_RUNTIME_DIR and one without meet the same lock), and no other user can
/// take the file's name first. Neither is inherited by child processes.
/// Thread-safety: one owner; `close` from any one thread.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrova::platform::instance {

class SingleInstanceLock {
public:
    /// A lock that holds nothing: closing it does nothing.
    SingleInstanceLock() = default;
    explicit SingleInstanceLock(int descriptor) noexcept : descriptor_(descriptor) {}
    SingleInstanceLock(SingleInstanceLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    SingleInstanceLock& operator=(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock() { close(); }

    /// Releases the lock; safe to repeat.
    void close() noexcept;

    /// Whether a lock is held (false when it could not be made).
    bool holds() const noexcept { return descriptor_ >= 0; }

private:
    int descriptor_ = -1;
};

/// The user's private runtime folder, found from the user id alone.
std::filesystem::path userRuntimeFolder();

/// The lock, or nothing when another process holds it. When the lock cannot
/// be made at all (no socket to be had), gives one that holds nothing, so
/// the caller runs unguarded rather than not at all.
std::optional<SingleInstanceLock> acquireSingleInstanceLock(std::string_view name,
                                                            const std::filesystem::path& privateFolder = userRuntimeFolder());

}  // namespace kestrova::platform::instance
