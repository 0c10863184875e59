#pragma once
/// What the two USB routes share about the phone: the TCP port on which the
/// phone app listens, and the placeholder address of a socket that wraps a
/// tunnel descriptor (nothing reads the addresses of such a socket).
///
///   auto socket = selector.wrapTcp(tunnel.release(), usb::address(), usb::address());
///   const auto target = "tcp:" + std::to_string(usb::phonePort);  // where adb forwards to
///
/// Thread-safety: constants, made once on first use.

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

namespace usb {

/// The phone app's port for the Android and iPhone routes.
inline constexpr std::uint16_t phonePort = 64384;

/// No host, port 0.
const boost::asio::ip::tcp::endpoint& address();

}  // namespace usb
