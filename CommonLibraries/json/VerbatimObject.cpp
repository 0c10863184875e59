/*
 * Reads a JSON object into members that keep their name text and value text as written, then
 * writes them back joined without blanks. decode has MyJson validate the text first, then walks
 * the same text with a small scanner that slices out each name and value. put merges a repeated
 * name into its first entry, and set encodes new values through MyJson. As a result, value and
 * encode only ever handle text the library has accepted.
 */
#include "CommonLibraries/json/VerbatimObject.hpp"

#include <algorithm>

namespace com::marvolde::common::json {

namespace {

// The scanner below only walks text that the JSON library has accepted, so it
// needs no error handling of its own.

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipBlanks(std::string_view text, std::size_t at) {
    while (at < text.size() && isBlank(text[at])) ++at;
    return at;
}

/// Just past the string that opens at `at`.
std::size_t endOfString(std::string_view text, std::size_t at) {
    // A backslash skips the character after it, so an escaped quote does not end the string.
    for (++at; text[at] != '"'; ++at) {
        if (text[at] == '\\') ++at;
    }
    return at + 1;
}

/// Just past the value that starts at `at`.
std::size_t endOfValue(std::string_view text, std::size_t at) {
    if (text[at] == '"') return endOfString(text, at);
    // Counts opening and closing brackets of both kinds and jumps over strings whole; in {"a":"]"}
    // the bracket inside the string leaves the depth at one until the final brace.
    if (text[at] == '{' || text[at] == '[') {
        int depth = 0;
        do {
            const char c = text[at];
            if (c == '"') {
                at = endOfString(text, at);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') --depth;
            ++at;
        } while (depth > 0);
        return at;
    }
    while (at < text.size() && !isBlank(text[at]) && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
    return at;
}

/// The value's text without the blanks between its tokens.
std::string compact(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    // Strings are copied whole, so blanks inside a text survive while blanks between tokens are
    // dropped: [ 1 , "a b" ] becomes [1,"a b"].
    for (std::size_t at = 0; at < value.size();) {
        if (value[at] == '"') {
            const std::size_t end = endOfString(value, at);
            text.append(value.substr(at, end - at));
            at = end;
        } else {
            if (!isBlank(value[at])) text += value[at];
            ++at;
        }
    }
    return text;
}

}  // namespace

template <class Members>
auto VerbatimObject::find(Members& members, std::string_view name) -> decltype(&members.front()) {
    const auto found = std::find_if(members.begin(), members.end(), [name](const Member& m) { return m.name == name; });
    return found == members.end() ? nullptr : &*found;
}

VerbatimObject VerbatimObject::decode(std::string_view text) {
    (void)MyJson::decodeObject(text);  // strictness and errors are the JSON library's

    VerbatimObject object;
    // The library has accepted the text as an object, so its first non-blank byte is the opening
    // brace.
    std::size_t at = skipBlanks(text, 0) + 1;  // past "{"
    at = skipBlanks(text, at);
    while (text[at] != '}') {
        const std::size_t nameEnd = endOfString(text, at);
        std::string nameText(text.substr(at, nameEnd - at));
        const std::size_t valueStart = skipBlanks(text, skipBlanks(text, nameEnd) + 1);  // past ":"
        const std::size_t valueEnd = endOfValue(text, valueStart);
        // The name is decoded so that escapes compare by meaning; a repeated name keeps its first
        // nameText, because put replaces only the value.
        auto name = MyJson::decode<std::string>(nameText);
        object.put(std::move(name), std::move(nameText), compact(text.substr(valueStart, valueEnd - valueStart)));
        at = skipBlanks(text, valueEnd);
        if (text[at] == ',') at = skipBlanks(text, at + 1);
    }
    return object;
}

std::optional<JsonValue> VerbatimObject::value(std::string_view name) const {
    const Member* member = find(members_, name);
    if (member == nullptr) return std::nullopt;
    return MyJson::decode(member->valueText);
}

void VerbatimObject::set(std::string_view name, const JsonValue& value) {
    put(std::string(name), MyJson::encode(std::string(name)), MyJson::encode(value));
}

std::string VerbatimObject::encode() const {
    std::string text = "{";
    for (const Member& member : members_) {
        // A length above one means a member has already been written and needs a separating comma.
        if (text.size() > 1) text += ',';
        text += member.nameText;
        text += ':';
        text += member.valueText;
    }
    text += '}';
    return text;
}


void VerbatimObject::put(std::string name, std::string nameText, std::string valueText) {
    if (Member* member = find(members_, name)) {
        member->valueText = std::move(valueText);
    } else {
        members_.push_back({std::move(name), std::move(nameText), std::move(valueText)});
    }
}

}  // namespace com::marvolde::common::json
