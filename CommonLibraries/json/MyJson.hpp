#pragma once
/// The program's one JSON reader and writer: strict input, compact output,
/// object members kept in the order they were read or added.
///
///   auto settings = MyJson::decodeObject(fileText);  // a JsonValue, an object
///   settings["connectionport"] = 80;
///   MyJson::encode(settings);                         // {"connectionport":80}
///   auto notices = MyJson::decode<std::vector<NoticeJson>>(bytes);
///
/// Reading accepts exactly one JSON value with nothing but white space after
/// it: no comments, trailing commas, unquoted texts, NaN or infinities, no
/// byte-order mark in front, and no text that is not UTF-8. Records read through `JsonRecord.hpp` skip
/// members they do not declare. Every failure is a `JsonException`.
/// Thread-safety: stateless; any thread may read and write at once.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace com::marvolde::common::json {

/// A JSON value whose objects keep their members in order.
using JsonValue = nlohmann::ordered_json;
/// The base of every error that reading or writing JSON raises.
using JsonException = nlohmann::ordered_json::exception;

/// Raises the JSON library's type error unless `value` is an object.
template <class Json>
void requireObject(const Json& value) {
    if (!value.is_object()) {
        throw Json::type_error::create(302, std::string("type must be object, but is ") + value.type_name(), &value);
    }
}

/// Raises the JSON library's parse error when `bytes` open with a UTF-8
/// byte-order mark, which the library would skip silently.
template <class Bytes>
void refuseByteOrderMark(const Bytes& bytes) {
    constexpr std::array<unsigned char, 3> mark{0xEF, 0xBB, 0xBF};
    const bool marked = bytes.size() >= mark.size() &&
                        std::equal(mark.begin(), mark.end(), bytes.begin(),
                                   [](unsigned char expected, auto byte) { return static_cast<unsigned char>(byte) == expected; });
    if (marked) {
        throw JsonValue::parse_error::create(
            101, 1, "syntax error while parsing value - invalid literal; last read: '<U+FEFF>'", nullptr);
    }
}

class MyJson {
public:
    MyJson() = delete;

    template <class T = JsonValue>
    static T decode(std::string_view text) {
        refuseByteOrderMark(text);
        return fromValue<T>(JsonValue::parse(text));
    }

    template <class T = JsonValue>
    static T decode(std::span<const std::uint8_t> bytes) {
        refuseByteOrderMark(bytes);
        return fromValue<T>(JsonValue::parse(bytes.begin(), bytes.end()));
    }

    /// Exactly one JSON object.
    template <class Text>
    static JsonValue decodeObject(const Text& text) {
        auto value = decode(text);
        requireObject(value);
        return value;
    }

    /// Compact: no blank and no line break anywhere.
    template <class T>
    static std::string encode(const T& value) {
        return JsonValue(value).dump();
    }

private:
    template <class T>
    static T fromValue(JsonValue value) {
        if constexpr (std::is_same_v<T, JsonValue>) {
            return value;
        } else {
            return value.template get<T>();
        }
    }
};

}  // namespace com::marvolde::common::json
