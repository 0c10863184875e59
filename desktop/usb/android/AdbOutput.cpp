/*
 * Decodes adb output: the four-hex-digit length field and its payload, the tab-separated device
 * lines, and the forward command's port line. readDeviceListMessage reads the field, parses it,
 * then reads exactly that many bytes. parseDeviceList trims the payload's end, splits it on
 * newlines and has parseDeviceLine trim and split each line.
 */
#include "desktop/usb/android/AdbOutput.hpp"

#include <charconv>
#include <cstdio>

#include "runtime/Errors.hpp"

namespace {

int hexDigit(std::uint8_t c) {
    // Returns -1 for any byte that is not a hex digit in either case, which the caller turns into
    // an error.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The field as hexadecimal bytes, so that a garbled stream prints readably.
std::string bytesText(const std::array<std::uint8_t, 4>& field) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", field[0], field[1], field[2], field[3]);
    return text;
}

/// The white space of the ASCII range, the separators included.
bool isTrailingSpace(char c) { return (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= ' '); }

std::string_view withoutTrailingSpace(std::string_view text) {
    while (!text.empty() && isTrailingSpace(text.back())) text.remove_suffix(1);
    return text;
}

DeviceReport parseDeviceLine(std::string_view line) {
    line = withoutTrailingSpace(line);
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) throw runtime::IndexOutOfBoundsException("Device list: a line without a tab");
    const auto rest = line.substr(tab + 1);
    // rest.find gives npos when there is no second tab, and substr then takes the rest of the line
    // as the state.
    return DeviceReport{std::string(line.substr(0, tab)), std::string(rest.substr(0, rest.find('\t')))};
}

}  // namespace

std::uint16_t parseDeviceListLength(const std::array<std::uint8_t, 4>& field) {
    unsigned length = 0;
    for (auto byte : field) {
        const int digit = hexDigit(byte);
        if (digit < 0) {
            throw runtime::NumberFormatException("Device list: the length field (bytes " + bytesText(field) +
                                                 ") is not hexadecimal text");
        }
        // For "001A" the length goes 0, 0, 1, then 1*16+10 = 26; four digits reach at most FFFF,
        // so the unsigned value cannot overflow.
        length = length * 16 + static_cast<unsigned>(digit);
    }
    if (length > 0x7fff) {
        throw runtime::NumberFormatException("Device list: the length field (bytes " + bytesText(field) +
                                             ") is not a valid length");
    }
    return static_cast<std::uint16_t>(length);
}

runtime::Task<std::string> readDeviceListMessage(runtime::ByteReadStream& input) {
    std::array<std::uint8_t, 4> field{};
    co_await input.readExact(field);
    const auto length = parseDeviceListLength(field);
    // A zero length returns before reading, so no empty read is asked of the stream.
    if (length == 0) co_return std::string();
    auto payload = co_await input.readExact(length);
    auto bytes = payload.unread();
    co_return std::string(bytes.begin(), bytes.end());
}

std::vector<DeviceReport> parseDeviceList(std::string_view payload) {
    std::vector<DeviceReport> devices;
    if (payload.empty()) return devices;
    // This trim comes after the empty check: a payload of white space alone trims to empty and
    // then fails in parseDeviceLine rather than listing nothing.
    payload = withoutTrailingSpace(payload);
    for (;;) {
        const auto end = payload.find('\n');
        devices.push_back(parseDeviceLine(payload.substr(0, end)));
        if (end == std::string_view::npos) return devices;
        payload.remove_prefix(end + 1);
    }
}

std::int32_t parsePortLine(std::string_view line) {
    // from_chars takes a minus sign but no plus sign.
    if (line.starts_with('+') && line.size() > 1 && line[1] != '-') line.remove_prefix(1);
    std::int32_t port = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), port);
    if (line.empty() || error != std::errc() || end != line.data() + line.size()) throw runtime::NumberFormatException();
    return port;
}
