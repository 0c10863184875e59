/*
 * Tests the strict reader, the compact writer that keeps member order, and the record codec of
 * JsonRecord.hpp through one small record type. Each reading case runs through both the text
 * overload and the byte overload of decode. Record failures are checked either by their exact
 * message or only by the exception type.
 */
#include "CommonLibraries/json/MyJson.hpp"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "CommonLibraries/json/JsonRecord.hpp"

namespace com::marvolde::common::json {
namespace {

// The members are declared as name, url, optional, which is the order WritesRecordsInDeclaredOrder
// expects in the output.
struct Entry {
    std::string name;
    std::string url;
    bool optional = false;

    static constexpr std::string_view serialName = "com.example.Entry";
    static constexpr auto members = std::tuple(jsonMember("name", &Entry::name), jsonMember("url", &Entry::url),
                                               jsonMember("optional", &Entry::optional));
    bool operator==(const Entry&) const = default;
};

TEST(MyJson, ReadsStrictly) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The first two bytes of the mark alone do not match the three-byte check in
    // refuseByteOrderMark, so that case relies on the parser rejecting it.
    const Case cases[] = {
        {R"({"a":1})", true},
        {" \n\t{ \"a\" : [1, 2.5, \"x\", null, true] }\r\n ", true},
        {"", false},
        {"   ", false},
        {R"({"a":1,})", false},             // trailing comma
        {R"([1,2,])", false},
        {"{\"a\":1} // note", false},        // comment
        {"/* note */ {\"a\":1}", false},
        {R"({a:1})", false},                 // unquoted name
        {R"({'a':1})", false},               // single quotes
        {R"({"a":NaN})", false},
        {R"({"a":Infinity})", false},
        {R"({"a":1} {"b":2})", false},       // a second value
        {R"({"a":1} x)", false},
        {R"({"a":1)", false},                // cut off
        {"\xEF\xBB\xBF{\"a\":1}", false},     // a byte-order mark is a byte before the value
        {"\xEF\xBB{\"a\":1}", false},
        {"{\"a\":\"\xC3\x28\"}", false},     // not UTF-8
    };
    // Every case is decoded as text and as bytes, because each overload runs its own
    // byte-order-mark check before parsing.
    for (const auto& c : cases) {
        const std::string_view text = c.text;
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        if (c.valid) {
            EXPECT_NO_THROW(MyJson::decode(text)) << c.text;
            EXPECT_NO_THROW(MyJson::decode(bytes)) << c.text;
        } else {
            EXPECT_THROW(MyJson::decode(text), JsonException) << c.text;
            EXPECT_THROW(MyJson::decode(bytes), JsonException) << c.text;
        }
    }
}

TEST(MyJson, WritesCompactlyInMemberOrder) {
    JsonValue settings = JsonValue::object();
    settings["connectionport"] = 80;
    EXPECT_EQ(MyJson::encode(settings), R"({"connectionport":80})");

    // Blanks around names and values disappear in the output, and nested members keep the order
    // they were read in, b before a.
    auto read = MyJson::decode("{ \"zeta\" : true ,\n \"alpha\" : [ 1 , -2 ] ,\"mid\":{\"b\":null,\"a\":\"x\"} }");
    read["new"] = -5;
    read["alpha"] = 3;  // a member already there keeps its place
    EXPECT_EQ(MyJson::encode(read), R"({"zeta":true,"alpha":3,"mid":{"b":null,"a":"x"},"new":-5})");
}

// The first entry carries an undeclared member holding nested data, which the record codec must
// skip rather than treat as a field.
TEST(MyJson, DecodesRecordsSkippingUndeclaredMembers) {
    const std::string_view text = R"([{"url":"u","extra":{"deep":[1]},"name":"a","optional":true},
                                      {"name":"b","url":"v","optional":false,"name":"c"}])";
    const std::vector<Entry> expected = {{"a", "u", true}, {"c", "v", false}};  // a repeated member keeps its last value
    EXPECT_EQ(MyJson::decode<std::vector<Entry>>(text), expected);
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    EXPECT_EQ(MyJson::decode<std::vector<Entry>>(bytes), expected);
}

// Missing members are gathered across the whole object before one MissingFieldException is raised,
// so the second case names both absent members in declaration order.
TEST(MyJson, RecordMembersMustBePresentAndOfTheirOwnKind) {
    struct Case {
        const char* text;
        const char* message;  // empty: any decoding error
    };
    const Case cases[] = {
        {R"({"name":"a","optional":true})",
         "Field 'url' is required for type with serial name 'com.example.Entry', but it was missing"},
        {R"({"url":"u"})",
         "Fields [name, optional] are required for type with serial name 'com.example.Entry', but they were missing"},
        {R"({"name":"a","url":null,"optional":true})", ""},
        {R"({"name":"a","url":5,"optional":true})", ""},
        {R"({"name":"a","url":"u","optional":"true"})", ""},
        {R"({"name":"a","url":"u","optional":1})", ""},
        {R"(["a","u",true])", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            MyJson::decode<Entry>(c.text);
            ADD_FAILURE() << "decoded";
        } catch (const JsonException& e) {
            // An empty expected message only requires that decoding raised some JsonException,
            // such as the type errors for null, a number, or a text where a Boolean belongs.
            if (*c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
    }
}

TEST(MyJson, WritesRecordsInDeclaredOrder) {
    EXPECT_EQ(MyJson::encode(Entry{"a", "u", true}), R"({"name":"a","url":"u","optional":true})");
}

}  // namespace
}  // namespace com::marvolde::common::json
