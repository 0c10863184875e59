#pragma once
/// Reading what the adb tool prints: the device list of "track-devices" and
/// the port line of "forward".
///
///   auto payload = co_await readDeviceListMessage(tracking.stream);  // "0015" + "0123456789ABC\tdevice\n"
///   if (payload) { auto [serial, state] = parseDeviceLine(*payload); }
///   std::int32_t port = parsePortLine("54321");
///
/// A device-list message is four hexadecimal digits (either case) giving the
/// payload's length in bytes, then the payload: one line, the serial, a tab
/// and the state. The length is at most 7FFF, so a message never asks for
/// more than 32 KiB. Thread-safety: one reader per stream; the parsers are
/// pure functions.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/ByteStreams.hpp"
#include "runtime/Task.hpp"

/// One device as the device list reports it.
struct DeviceReport {
    std::string serial;
    std::string state;
};

/// The payload length that a length field gives. Raises
/// `runtime::NumberFormatException` for a field that is not four hexadecimal
/// digits, or that is 8000 or above (negative as a signed 16-bit length).
std::uint16_t parseDeviceListLength(const std::array<std::uint8_t, 4>& field);

/// Reads one device-list message: its payload, or nothing for a message of
/// length 0. Raises what `parseDeviceListLength` raises, and
/// `runtime::EndOfDataException` when the output ends inside a message.
runtime::Task<std::optional<std::string>> readDeviceListMessage(runtime::ByteReadStream& input);

/// The serial and the state of a payload, after white space at its end has
/// gone: the text before the first tab and the text up to the next tab (so
/// a payload of several lines has a state of several lines). Raises
/// `runtime::IndexOutOfBoundsException` for a payload without a tab.
DeviceReport parseDeviceLine(std::string_view payload);

/// The port in the forward command's first line: a decimal number with an
/// optional sign, within the signed 32-bit range. Raises
/// `runtime::NumberFormatException`, without message, for anything else.
std::int32_t parsePortLine(std::string_view line);
