#pragma once
/// A per-user key-value store and the factory that opens stores by name.
///
///   auto settings = factory.getByName("default");
///   auto port = settings->getInt("connectionport", 0);
///   settings->edit([&](Settings::Editor& editor) { editor.putInt("connectionport", chosenPort); });
///
/// Thread-safety: see each implementation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace com::marvolde::common::settings {

class Settings {
public:
    class Editor {
    public:
        virtual ~Editor() = default;
        virtual void putInt(std::string_view key, std::int32_t value) = 0;
    };

    virtual ~Settings() = default;
    /// Runs `block` on an editor over the stored values, then stores them.
    virtual void edit(const std::function<void(Editor&)>& block) = 0;
    /// The value under `key`, or `defaultValue` when there is none.
    virtual std::int32_t getInt(std::string_view key, std::int32_t defaultValue) = 0;
};

class SettingsFactory {
public:
    virtual ~SettingsFactory() = default;
    virtual std::unique_ptr<Settings> getByName(std::string_view name) = 0;
    virtual std::unique_ptr<Settings> getDefault() = 0;
};

}  // namespace com::marvolde::common::settings
