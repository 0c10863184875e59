#pragma once
/// The open-source components that the program contains: their licences,
/// their notices, and the entry of the notices list file that names them.
///
///   License mit{"MIT License", text};
///   Notice notice{"nlohmann-json", "https://github.com/nlohmann/json", "Copyright (c) 2013-2022 Niels Lohmann", mit};
///   auto entries = MyJson::decode<std::vector<NoticeJson>>(bytes);
///
/// Value records: equal field by field, with the text form
/// "License(name=..., text=...)". Thread-safety: immutable values.

#include "CommonLibraries/json/JsonRecord.hpp"

#include <string>
#include <string_view>
#include <tuple>

namespace com::marvolde::common::licenses {

struct License {
    /// The display name, also the licence's key in the licences map.
    std::string name;
    /// The full text, exactly as read.
    std::string text;

    bool operator==(const License&) const = default;
    std::string toString() const;
};

struct Notice {
    std::string name;
    /// Shown as plain text.
    std::string url;
    std::string copyright;
    License license;

    bool operator==(const Notice&) const = default;
    std::string toString() const;
};

/// One entry of the notices list file; every member is required.
struct NoticeJson {
    std::string name;
    std::string url;
    std::string copyright;
    /// The display name of the component's licence.
    std::string license;

    static constexpr std::string_view serialName = "com.marvolde.common.licenses.NoticeJson";
    static constexpr auto members =
        std::tuple(json::jsonMember("name", &NoticeJson::name), json::jsonMember("url", &NoticeJson::url),
                   json::jsonMember("copyright", &NoticeJson::copyright), json::jsonMember("license", &NoticeJson::license));

    bool operator==(const NoticeJson&) const = default;
    std::string toString() const;
};

}  // namespace com::marvolde::common::licenses
