#pragma once
/// A temporary folder with a "notices" folder inside, for tests of the
/// notices reader; removed with everything in it when destroyed.
///
///   NoticesFolder folder;
///   folder.write("notices/license_mit.txt", "MIT text");
///   DesktopNoticesProvider provider(dispatchers, folder.path());
///
/// Thread-safety: one thread.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

class NoticesFolder {
public:
    NoticesFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-notices-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
        std::filesystem::create_directory(path_ / "notices");
    }
    NoticesFolder(const NoticesFolder&) = delete;
    NoticesFolder& operator=(const NoticesFolder&) = delete;
    ~NoticesFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const noexcept { return path_; }

    void write(std::string_view relativePath, std::string_view content) const {
        std::ofstream(path_ / relativePath, std::ios::binary) << content;
    }

    /// The four licence files, each holding its own name, and the list.
    void writeAll(std::string_view list) const {
        write("notices/license_asl_20.txt", "Apache text");
        write("notices/license_mit.txt", "MIT text");
        write("notices/license_lgpl_2.1.txt", "LGPL text");
        write("notices/license_bsd3.txt", "BSD text");
        write("notices/notices.json", list);
    }

private:
    std::filesystem::path path_;
};
