#pragma once
/// A fresh folder under the system's temporary folder, removed with its
/// content when the object goes.
///
///   TemporaryFolder folder;
///   MySettings settings(folder.path() / "default.json");
///
/// Thread-safety: immutable after construction.

#include <filesystem>

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};
