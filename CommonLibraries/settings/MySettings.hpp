#pragma once
/// Settings stores kept as one JSON object per file in the user's
/// application-data folder: `$APPDATA`, else `$XDG_CONFIG_HOME` when it is
/// an absolute path, else `$HOME/.config`.
///
///   MySettingsFactory factory("Marvolde\\Kestrova");
///   auto settings = factory.getByName("default");
///   // <folder>/Marvolde/Kestrova/my_settings/default.json
///   settings->edit([](Settings::Editor& editor) { editor.putInt("connectionport", 50123); });
///
/// Nothing is cached: every read and every edit goes to the file. An edit
/// keeps every member the file held, in its place and with its text as
/// written (only the blanks between tokens go), appends new ones, and
/// replaces the file whole through a temporary file beside it, so a failed
/// or interrupted write leaves the old content. A file that is a symbolic
/// link is replaced at the link's target, and keeps its permissions. A file that is not one
/// strict JSON object makes `getInt` and `edit` fail with the JSON error and
/// is never changed. Thread-safety: one store's operations exclude each other
/// through a re-entrant lock (an edit's block may call `getInt`); separate
/// stores of one file do not, and nothing guards against other processes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "CommonLibraries/json/VerbatimObject.hpp"
#include "CommonLibraries/settings/Settings.hpp"

namespace com::marvolde::common::settings {

class MySettingsFactory final : public SettingsFactory {
public:
    /// `settingsFolder` is relative to the application-data folder; both "/"
    /// and "\" separate its folders. Reads no environment, touches no file.
    explicit MySettingsFactory(std::string settingsFolder) : settingsFolder_(std::move(settingsFolder)) {}

    /// A new store for `<application-data>/<settingsFolder>/my_settings/<name>.json`;
    /// does not open the file. Raises `IllegalStateException`
    /// "APPDATA environment variable not set" when no folder can be found.
    std::unique_ptr<Settings> getByName(std::string_view name) override;
    std::unique_ptr<Settings> getDefault() override { return getByName("default"); }

    const std::string& settingsFolder() const noexcept { return settingsFolder_; }

private:
    std::string settingsFolder_;
};

class MySettings final : public Settings {
public:
    explicit MySettings(std::filesystem::path file) : file_(std::move(file)) {}

    /// A member that is absent gives `defaultValue`. A JSON number, or a JSON
    /// string of a whole number, within 32 bits gives its value; an object or
    /// an array raises `IllegalArgumentException`, anything else
    /// `NumberFormatException`.
    std::int32_t getInt(std::string_view key, std::int32_t defaultValue) override;
    /// Creates the missing folders and writes the file compact.
    void edit(const std::function<void(Editor&)>& block) override;

    const std::filesystem::path& file() const noexcept { return file_; }

    class PlatformEditor final : public Editor {
    public:
        /// `members` is the JSON object that the edit works on.
        explicit PlatformEditor(json::VerbatimObject& members) : members_(members) {}
        /// A key already present keeps its place; a new key goes last.
        void putInt(std::string_view key, std::int32_t value) override;

    private:
        json::VerbatimObject& members_;
    };

private:
    /// The stored object; empty when the file or a folder on its path is missing.
    json::VerbatimObject data() const;

    const std::filesystem::path file_;
    std::recursive_mutex lock_;
};

}  // namespace com::marvolde::common::settings
