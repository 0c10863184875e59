#pragma once
/// What the iPhone route reads from a usbmuxd device record: the UDID, and
/// how the phone app on that device is reached.
///
///   const auto udid = udidOf(event->device);             // the key of the route's devices
///   const auto route = deviceRouteOf(event->device);     // raises for a record it cannot serve
///   if (auto* network = std::get_if<NetworkRoute>(&route)) connectTo(network->endpoint);
///
/// A network device's connection data is a socket address in the BSD layout
/// (a length byte, then a family byte: 2 for IPv4, 30 for IPv6); it becomes
/// the system's own address of that family, with the port always 64384.
/// Thread-safety: pure functions.

#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <usbmuxd.h>

/// Through a usbmuxd tunnel to the USB device with this handle.
struct UsbRoute {
    std::uint32_t handle = 0;
    bool operator==(const UsbRoute&) const = default;
};

/// By a direct TCP connection to the phone app at this address.
struct NetworkRoute {
    boost::asio::ip::tcp::endpoint endpoint;
    bool operator==(const NetworkRoute&) const = default;
};

using DeviceRoute = std::variant<UsbRoute, NetworkRoute>;

/// The record's UDID: its text up to the first NUL byte (all 44 bytes when there is none).
std::string udidOf(const usbmuxd_device_info_t& device);

/// How the device is reached. Raises `runtime::IllegalStateException` with
/// "Unknown connection type" for a connection type other than USB (1) and
/// network (2), and with "Unsupported address family: " and the family byte
/// for a network address that is neither IPv4 nor IPv6.
DeviceRoute deviceRouteOf(const usbmuxd_device_info_t& device);
