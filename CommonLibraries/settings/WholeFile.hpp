#pragma once
/// Reads a file whole, and replaces a file whole without ever leaving it cut off.
///
///   if (auto text = readWholeFileIfExists(path)) parse(*text);
///   replaceWholeFile(path, "{\"connectionport\":80}");
///
/// Failures raise `std::filesystem::filesystem_error` with the system's error.
/// Thread-safety: no shared state; concurrent replacements of one file each
/// land whole, the last rename winning.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace com::marvolde::common::settings {

/// The file's content, or nothing when no file is at `file` (a folder on its
/// path missing, or a file where a folder should be, included).
std::optional<std::string> readWholeFileIfExists(const std::filesystem::path& file);

/// Writes `content` to a new file in the same folder, flushes it to the disk
/// and renames it over `file`: readers see the old content or the new one,
/// never a part. On failure the old file stays and the new one is removed.
/// A symbolic link at `file` stays and its target is replaced. The new file
/// keeps the old one's permissions; a file that did not exist gets 0666 less
/// the umask, as any file created by a plain write.
void replaceWholeFile(const std::filesystem::path& file, std::string_view content);

}  // namespace com::marvolde::common::settings
