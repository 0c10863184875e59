/*
 * Implements the JSON-file settings store. The factory resolves the application-data folder from
 * the environment and joins the configured folder, my_settings and the store's name into a file
 * path. Each store then rereads that file on every call. getInt decodes the whole file and
 * converts one member to a 32-bit integer. edit decodes the file, lets the caller's block change
 * the members through a PlatformEditor bound to that object, then replaces the file whole. Both
 * hold the store's recursive lock, so an edit block may call getInt on the same store.
 */
#include "CommonLibraries/settings/MySettings.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <utility>

#include "CommonLibraries/settings/WholeFile.hpp"
#include "runtime/Errors.hpp"

namespace com::marvolde::common::settings {

namespace {

using json::JsonValue;
using runtime::IllegalArgumentException;
using runtime::IllegalStateException;
using runtime::NumberFormatException;

/// The variable's value when it is set and not empty.
std::optional<std::filesystem::path> environmentFolder(const char* variable) {
    const char* value = std::getenv(variable);
    // An empty value counts as unset, so APPDATA="" falls through to the next variable.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::filesystem::path applicationDataFolder() {
    if (auto folder = environmentFolder("APPDATA")) return *folder;
    // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
    if (auto folder = environmentFolder("XDG_CONFIG_HOME"); folder && folder->is_absolute()) return *folder;
    if (auto home = environmentFolder("HOME")) return *home / ".config";
    // The message names APPDATA even when all three variables failed.
    throw IllegalStateException("APPDATA environment variable not set");
}

/// Appends a relative path in which both "/" and "\" separate folders.
std::filesystem::path appendRelative(std::filesystem::path base, std::string_view relative) {
    // Empty segments are skipped, so doubled, leading or trailing separators add nothing. For
    // example, "/Marvolde\\Kestrova\\" appends only Marvolde and Kestrova, and a leading separator
    // cannot make the result absolute.
    while (!relative.empty()) {
        const auto end = relative.find_first_of("/\\");
        const auto segment = relative.substr(0, end);
        if (!segment.empty()) base /= segment;
        if (end == std::string_view::npos) break;
        relative.remove_prefix(end + 1);
    }
    return base;
}

/// Optional sign and decimal digits, nothing else, within 32 bits.
std::optional<std::int32_t> parseWholeNumber(std::string_view text) {
    // from_chars accepts a minus but not a plus, so a plus is stripped first. A minus right after
    // it is refused, or "+-1" would read as -1.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-')) return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed. "12a" stops early, while "", "+", " 12" and out-of-range
    // text such as "4294967296" all fail in from_chars.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <class Integer>
std::optional<std::int32_t> narrowed(Integer value) {
    // in_range compares across signedness without conversion, so the unsigned 18446744073709551615
    // is refused instead of wrapping to -1.
    if (!std::in_range<std::int32_t>(value)) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

/// The value of a member read as a 32-bit whole number, whether it was written as a number or as a string.
std::int32_t intValue(const JsonValue& value) {
    if (value.is_structured()) {
        throw IllegalArgumentException(std::string("Expected a JSON primitive, found ") + value.type_name());
    }
    std::optional<std::int32_t> result;
    // Unsigned values are read as uint64 so that large ones are not misread. Fractions, booleans
    // and null leave result empty and fail below, so 80.0 and 1e2 are refused.
    if (value.is_number_integer() && value.is_number_unsigned()) {
        result = narrowed(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        result = narrowed(value.get<std::int64_t>());
    } else if (value.is_string()) {
        result = parseWholeNumber(value.get_ref<const std::string&>());
    }
    if (!result) {
        const auto text = value.is_string() ? value.get<std::string>() : value.dump();
        throw NumberFormatException("Not a 32-bit whole number: " + text);
    }
    return *result;
}

}  // namespace

std::unique_ptr<Settings> MySettingsFactory::getByName(std::string_view name) {
    const auto relative = settingsFolder_ + "/my_settings/" + std::string(name) + ".json";
    return std::make_unique<MySettings>(appendRelative(applicationDataFolder(), relative));
}

json::VerbatimObject MySettings::data() const {
    // A missing file, or a missing folder on its path, decodes as an empty object. Other read
    // errors are thrown.
    const auto content = readWholeFileIfExists(file_);
    return json::VerbatimObject::decode(content ? *content : "{}");
}

std::int32_t MySettings::getInt(std::string_view key, std::int32_t defaultValue) {
    const std::lock_guard guard(lock_);
    // The whole file is decoded before the lookup, so a malformed file fails even when the key is
    // absent.
    const auto value = data().value(key);
    return value ? intValue(*value) : defaultValue;
}

void MySettings::edit(const std::function<void(Editor&)>& block) {
    const std::lock_guard guard(lock_);
    auto members = data();
    // The editor refers to this local copy. If block throws, nothing below runs and the file is
    // untouched.
    PlatformEditor editor(members);
    block(editor);

    const auto folder = file_.parent_path();
    if (folder.empty()) throw IllegalStateException("must have a parent path");
    std::filesystem::create_directories(folder);
    replaceWholeFile(file_, members.encode());
}

void MySettings::PlatformEditor::putInt(std::string_view key, std::int32_t value) {
    // Always stores a JSON number, so a value stored as a string becomes a number.
    members_.set(key, value);
}

}  // namespace com::marvolde::common::settings
