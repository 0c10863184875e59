#pragma once
/// A JSON object whose members keep the text they were read with, so that
/// a rewrite changes nothing but the members that were set.
///
///   auto object = VerbatimObject::decode(R"({"big":1e400, "port":1})");
///   object.set("port", 80);
///   object.encode();                   // {"big":1e400,"port":80}
///   object.value("port");              // a JsonValue holding 80
///
/// Reading is as strict as `MyJson::decodeObject`, with the same errors.
/// Each value's text is kept byte for byte (numbers, escapes, nested
/// objects) with only the blanks between tokens dropped, so the output is
/// compact. A member named twice is one member, in its first place with its
/// last value, as the JSON library reads it.
/// Thread-safety: a plain value; one thread at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CommonLibraries/json/MyJson.hpp"

namespace com::marvolde::common::json {

class VerbatimObject {
public:
    /// Raises `JsonException` unless `text` is exactly one strict JSON object.
    static VerbatimObject decode(std::string_view text);

    /// The member's value, or nothing when the object has no such member.
    std::optional<JsonValue> value(std::string_view name) const;
    /// A member already present keeps its place; a new one goes last.
    void set(std::string_view name, const JsonValue& value);
    /// Compact: no blank and no line break anywhere.
    std::string encode() const;

private:
    struct Member {
        std::string name;
        /// The name as written, quotes and escapes included.
        std::string nameText;
        std::string valueText;
    };

    /// The member named `name` in `members`, or null.
    template <class Members>
    static auto find(Members& members, std::string_view name) -> decltype(&members.front());
    void put(std::string name, std::string nameText, std::string valueText);

    std::vector<Member> members_;
};

}  // namespace com::marvolde::common::json
