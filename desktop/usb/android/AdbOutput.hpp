#pragma once
/// Reading what the adb tool prints: the device list of "track-devices" and
/// the port line of "forward".
///
///   auto payload = co_await readDeviceListMessage(tracking.stream);  // "0015" + "0123456789ABC\tdevice\n"
///   auto devices = parseDeviceList(payload);                        // every attached device
///   std::int32_t port = parsePortLine("54321");
///
/// A device-list message is four hexadecimal digits (either case) giving the
/// payload's length in bytes, then the payload: the whole list of attached
/// devices, one line each, the serial, a tab and the state. The length is at
/// most 7FFF, so a message never asks for more than 32 KiB.
/// Thread-safety: one reader per stream; the parsers are pure functions.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ByteStreams.hpp"
#include "runtime/Task.hpp"

/// One device as the device list reports it.
struct DeviceReport {
    std::string serial;
    std::string state;

    bool operator==(const DeviceReport&) const = default;
};

/// The payload length that a length field gives. Raises
/// `runtime::NumberFormatException` for a field that is not four hexadecimal
/// digits, or that is 8000 or above (negative as a signed 16-bit length).
std::uint16_t parseDeviceListLength(const std::array<std::uint8_t, 4>& field);

/// Reads one device-list message: its payload, empty for a message of
/// length 0. Raises what `parseDeviceListLength` raises, and
/// `runtime::EndOfDataException` when the output ends inside a message.
runtime::Task<std::string> readDeviceListMessage(runtime::ByteReadStream& input);

/// The devices of a payload, in its order: one for each line, after white
/// space at the end of the payload and of the line has gone; the serial is
/// the text before the line's first tab, the state the text up to the next
/// tab. The empty payload lists no device. Raises
/// `runtime::IndexOutOfBoundsException` for a line without a tab, and so for
/// a payload of white space only.
std::vector<DeviceReport> parseDeviceList(std::string_view payload);

/// The port in the forward command's first line: a decimal number with an
/// optional sign, within the signed 32-bit range. Raises
/// `runtime::NumberFormatException`, without message, for anything else.
std::int32_t parsePortLine(std::string_view line);
