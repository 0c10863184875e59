#pragma once
/// Records read and written by `MyJson` through a list of declared members.
///
///   struct NoticeJson {
///       std::string name;
///       std::string url;
///       static constexpr std::string_view serialName = "com.example.NoticeJson";
///       static constexpr auto members = std::tuple(jsonMember("name", &NoticeJson::name),
///                                                  jsonMember("url", &NoticeJson::url));
///   };
///   auto notice = MyJson::decode<NoticeJson>(R"({"url":"u","name":"n","extra":1})");
///
/// Reading needs a JSON object holding every declared member, each of its
/// own kind (a string for a text member: null or a number is an error);
/// members that the record does not declare are skipped, and a member given
/// twice keeps its last value. Missing members raise `MissingFieldException`.
/// Writing puts the members in their declared order.
/// Thread-safety: stateless.

#include <concepts>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "CommonLibraries/json/MyJson.hpp"

namespace com::marvolde::common::json {

template <class Record, class Field>
struct JsonMember {
    std::string_view name;
    Field Record::*field;
};

/// One declared member: text, Boolean or a nested record.
template <class Record, class Field>
constexpr JsonMember<Record, Field> jsonMember(std::string_view name, Field Record::*field) {
    return {name, field};
}

template <class T>
concept JsonRecord = requires {
    { T::serialName } -> std::convertible_to<std::string_view>;
    std::tuple_size<std::remove_cvref_t<decltype(T::members)>>::value;
};

template <class Field>
concept JsonMemberType = std::same_as<Field, std::string> || std::same_as<Field, bool> || JsonRecord<Field>;

/// A record's JSON object lacked declared members; names them and the record.
class MissingFieldException : public JsonException {
public:
    MissingFieldException(const std::vector<std::string_view>& missing, std::string_view serialName);
};

}  // namespace com::marvolde::common::json

namespace nlohmann {

template <com::marvolde::common::json::JsonRecord Record>
struct adl_serializer<Record> {
    template <class Json>
    static void from_json(const Json& object, Record& record) {
        com::marvolde::common::json::requireObject(object);
        std::vector<std::string_view> missing;
        std::apply([&](const auto&... members) { (readMember(object, record, members, missing), ...); },
                   Record::members);
        if (!missing.empty()) throw com::marvolde::common::json::MissingFieldException(missing, Record::serialName);
    }

    template <class Json>
    static void to_json(Json& object, const Record& record) {
        object = Json::object();
        std::apply([&](const auto&... members) { ((object[std::string(members.name)] = record.*members.field), ...); },
                   Record::members);
    }

private:
    template <class Json, class Field>
    static void readMember(const Json& object, Record& record,
                           const com::marvolde::common::json::JsonMember<Record, Field>& member,
                           std::vector<std::string_view>& missing) {
        static_assert(com::marvolde::common::json::JsonMemberType<Field>,
                      "only members that the JSON library reads without coercion");
        const auto found = object.find(member.name);
        if (found == object.end()) {
            missing.push_back(member.name);
        } else {
            found->get_to(record.*member.field);
        }
    }
};

}  // namespace nlohmann
