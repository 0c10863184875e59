#pragma once
/// Hash and text form of value records, both folded over one list of fields.
///
///   struct Point {
///       std::int16_t x = 0;
///       bool shown = false;
///       template <class Visit> void visitFields(Visit&& visit) const {
///           visit("x", x);
///           visit("shown", shown);
///       }
///   };
///   recordHash(Point{})           // 31 * 0 + 1237
///   recordText("Point", Point{})  // "Point(x=0, shown=false)"
///
/// The hash folds h = 31 * h + field hash in wrapping 32-bit arithmetic:
/// Booleans give 1231 or 1237, integers their signed value, an absent
/// reference 0, a record its own `hashCode()`, a `ByIdentity` field the
/// identity of its object. Thread-safety: pure functions.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace com::marvolde::common::utils {

/// A field compared, hashed and printed as a reference to one object.
template <class T>
struct ByIdentity {
    const T& object;
};

template <class T>
ByIdentity(const T&) -> ByIdentity<T>;

/// A hash that stands for the object's address.
inline std::int32_t identityHash(const void* object) noexcept {
    const auto full = static_cast<std::uint64_t>(std::hash<const void*>{}(object));
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(full ^ (full >> 32)));
}

inline std::int32_t fieldHash(bool value) noexcept { return value ? 1231 : 1237; }

template <std::integral T>
    requires(!std::same_as<T, bool>)
std::int32_t fieldHash(T value) noexcept {
    return static_cast<std::int32_t>(value);
}

inline std::int32_t fieldHash(std::nullptr_t) noexcept { return 0; }

template <class T>
    requires requires(const T& value) {
        { value.hashCode() } -> std::same_as<std::int32_t>;
    }
std::int32_t fieldHash(const T& value) {
    return value.hashCode();
}

template <class T>
std::int32_t fieldHash(ByIdentity<T> field) noexcept {
    return identityHash(&field.object);
}

inline std::string fieldText(bool value) { return value ? "true" : "false"; }

template <std::integral T>
    requires(!std::same_as<T, bool>)
std::string fieldText(T value) {
    // Widened first so that 8-bit fields print as numbers, not characters.
    return std::to_string(static_cast<std::int64_t>(value));
}

inline std::string fieldText(std::nullptr_t) { return "null"; }

template <class T>
    requires requires(const T& value) {
        { value.toString() } -> std::convertible_to<std::string>;
    }
std::string fieldText(const T& value) {
    return value.toString();
}

template <class T>
std::string fieldText(ByIdentity<T> field) {
    return fieldText(field.object);
}

template <class Record>
std::int32_t recordHash(const Record& record) {
    std::uint32_t hash = 0;
    record.visitFields([&hash](std::string_view, const auto& value) {
        hash = 31 * hash + static_cast<std::uint32_t>(fieldHash(value));
    });
    return static_cast<std::int32_t>(hash);
}

/// "Name(first=value, second=value)".
template <class Record>
std::string recordText(std::string_view name, const Record& record) {
    std::string text(name);
    text += '(';
    std::string_view separator;
    record.visitFields([&](std::string_view field, const auto& value) {
        text += separator;
        text += field;
        text += '=';
        text += fieldText(value);
        separator = ", ";
    });
    text += ')';
    return text;
}

}  // namespace com::marvolde::common::utils
