/*
 * Runs the adb output readers on fixed inputs: the length field's digits and limit, message
 * framing over a scripted stream served in chunks, device-list lines with their trimming and tab
 * rules, and the port line's sign and range. messagesOf reads until end of data, so a stream cut
 * inside a message yields only the whole messages before it.
 */
#include "desktop/usb/android/AdbOutput.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/core/testing/ScriptedByteSource.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace {

using com::kestrova::common::core::testsupport::ScriptedByteSource;

// Takes the first four characters of the text; every caller passes exactly four.
std::array<std::uint8_t, 4> field(std::string_view text) { return {std::uint8_t(text[0]), std::uint8_t(text[1]), std::uint8_t(text[2]), std::uint8_t(text[3])}; }

/// Every message of `stream`, served `chunk` bytes a read.
std::vector<std::string> messagesOf(std::string stream, std::size_t chunk = 1) {
    runtime::ByteReadStream input(
        std::make_shared<ScriptedByteSource>(std::vector<std::uint8_t>(stream.begin(), stream.end()), chunk));
    return runtime::runBlocking([](runtime::ByteReadStream& input) -> runtime::Task<std::vector<std::string>> {
        std::vector<std::string> messages;
        // End of data, at a message boundary or inside one, ends the loop with the messages read
        // so far.
        try {
            for (;;) {
                messages.push_back(co_await readDeviceListMessage(input));
            }
        } catch (const runtime::EndOfDataException&) {
        }
        co_return messages;
    }(input));
}

TEST(DeviceListLength, ReadsFourHexDigitsOfEitherCase) {
    EXPECT_EQ(parseDeviceListLength(field("0000")), 0);
    EXPECT_EQ(parseDeviceListLength(field("001A")), 26);
    EXPECT_EQ(parseDeviceListLength(field("001a")), 26);
    EXPECT_EQ(parseDeviceListLength(field("7fFf")), 0x7fff);
}

TEST(DeviceListLength, RefusesWhatIsNoLength) {
    // "8000" is one over the limit; each of the others has a byte that is no hex digit, signs and
    // space included.
    for (std::string_view text : {"8000", "FFFF", "zz01", "+001", "-001", " 001", "00\n1"}) {
        try {
            parseDeviceListLength(field(text));
            ADD_FAILURE() << text;
        } catch (const runtime::NumberFormatException& error) {
            EXPECT_TRUE(error.message()->starts_with("Device list: the length field (bytes ")) << *error.message();
        }
    }
}

TEST(DeviceListMessage, TakesExactlyTheCountedPayload) {
    // No extra byte after a payload; a length of 0 has no payload.
    EXPECT_EQ(messagesOf("0015" "0123456789ABC\tdevice\n" "0000" "000Bxyz\toffline"),
              (std::vector<std::string>{"0123456789ABC\tdevice\n", "", "xyz\toffline"}));
    // Both length fields give 10, one in lower case and one in upper case; chunks of 64 serve the
    // whole stream at once, and each message still takes only its own ten bytes.
    EXPECT_EQ(messagesOf("000aab\tdevice\n" "000Acd\tdevice\n", 64),
              (std::vector<std::string>{"ab\tdevice\n", "cd\tdevice\n"}));
}

TEST(DeviceListMessage, AStreamThatEndsInsideAMessageEndsTheList) {
    // Twenty-one bytes are promised and four given, so there is no message; two bytes of a length
    // field give none either.
    EXPECT_EQ(messagesOf("0015" "0123"), std::vector<std::string>{});
    EXPECT_EQ(messagesOf("00"), std::vector<std::string>{});
}

TEST(DeviceList, HasOneDeviceForEachLineTrimmedAtItsEnd) {
    struct Case {
        std::string payload;
        std::vector<DeviceReport> devices;
    };
    // In "a\tdevice\nb\toffline \r\nc\tdevice" the payload splits at each newline, and "offline
    // \r" loses its space and carriage return to the line trim; duplicate serials are all kept, in
    // order.
    for (const auto& [payload, devices] : std::vector<Case>{
             {"", {}},
             {"0123456789ABC\tdevice\n", {{"0123456789ABC", "device"}}},
             {"emulator-5554\toffline\r\n", {{"emulator-5554", "offline"}}},
             {"abc\tdevice   ", {{"abc", "device"}}},
             {"abc\tunauthorized\n", {{"abc", "unauthorized"}}},
             {"abc\tdevice\textra\n", {{"abc", "device"}}},
             {"a b\"c\tdevice\n", {{"a b\"c", "device"}}},
             {"\tdevice", {{"", "device"}}},
             {"a\tdevice\nb\toffline \r\nc\tdevice", {{"a", "device"}, {"b", "offline"}, {"c", "device"}}},
             {"a\tdevice\na\toffline\n", {{"a", "device"}, {"a", "offline"}}},
         }) {
        EXPECT_EQ(parseDeviceList(payload), devices) << payload;
    }
}

TEST(DeviceList, ALineWithoutATabIsRefused) {
    // White space alone, a tab that goes with the end, a blank line between two.
    for (std::string_view payload :
         {"abc device\n", "\n", " ", "abc\n\t", "a\tdevice\nb device\n", "a\tdevice\n\nb\tdevice"}) {
        // For "abc\n\t" the payload trim removes both the tab and the newline, leaving the line
        // "abc" with no tab.
        EXPECT_THROW(parseDeviceList(payload), runtime::IndexOutOfBoundsException) << payload;
    }
}

TEST(PortLine, IsOneDecimalNumber) {
    EXPECT_EQ(parsePortLine("54321"), 54321);
    EXPECT_EQ(parsePortLine("+5"), 5);
    EXPECT_EQ(parsePortLine("-5"), -5);
    EXPECT_EQ(parsePortLine("2147483647"), 2147483647);
    // "2147483648" is one above the signed 32-bit maximum and fails as out of range; "5 " and
    // "12ab" leave characters unread.
    for (std::string_view line : {"", "+", "-", "+-5", "port 5", "5 ", "12ab", "2147483648", "0x10"}) {
        try {
            parsePortLine(line);
            ADD_FAILURE() << line;
        } catch (const runtime::NumberFormatException& error) {
            EXPECT_FALSE(error.message().has_value());
        }
    }
}

}  // namespace
