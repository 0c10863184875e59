/*
 * Formats the message of MissingFieldException from the absent member names, in declaration order,
 * and the record's serial name; one name gets a singular sentence and several get a bracketed
 * list.
 */
#include "CommonLibraries/json/JsonRecord.hpp"

namespace com::marvolde::common::json {

namespace {

std::string missingFieldMessage(const std::vector<std::string_view>& missing, std::string_view serialName) {
    const std::string record = "type with serial name '" + std::string(serialName) + "'";
    if (missing.size() == 1) {
        return "Field '" + std::string(missing.front()) + "' is required for " + record + ", but it was missing";
    }
    // The two names name and optional give "Fields [name, optional] are required for ...", with a
    // comma and a blank between them.
    std::string names;
    for (const auto name : missing) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    return "Fields [" + names + "] are required for " + record + ", but they were missing";
}

}  // namespace

MissingFieldException::MissingFieldException(const std::vector<std::string_view>& missing,
                                             std::string_view serialName)
    : JsonException(0, missingFieldMessage(missing, serialName).c_str()) {}

}  // namespace com::marvolde::common::json
