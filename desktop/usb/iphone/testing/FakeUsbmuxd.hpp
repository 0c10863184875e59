#pragma once
/// A usbmuxd daemon for tests, on loopback, that the real libusbmuxd talks to
/// when USBMUXD_SOCKET_ADDRESS names it.
///
///   FakeUsbmuxd daemon;
///   setenv("USBMUXD_SOCKET_ADDRESS", daemon.socketAddress().c_str(), 1);  // before subscribing
///   daemon.attach(FakeUsbmuxd::usbDevice(1, "udid-1", phoneServer.endpoint()));
///   ... usbmuxd_events_subscribe(...) ...  // the add event arrives
///   daemon.detach(1);                      // the remove event arrives
///
/// It speaks the plist protocol: every message is a 16-byte header (length,
/// version 1, message 8, tag; host byte order) and an XML plist, sent in one
/// write. A "Listen" is answered with "Result" 0 and then every attached
/// device; later attaches, detaches and pairings go to every listener. A
/// "Connect" is answered with "Result" 0 and then relayed to the device's
/// phone server, or with 3 (refused) when there is none or it refuses, or with
/// 2 (no such device). Thread-safety: every member is safe from any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

class FakeUsbmuxd {
public:
    /// A device as the daemon announces it in "Attached".
    struct Device {
        std::uint32_t deviceId = 0;
        std::string udid;
        /// Sent as "USB", "Network", or for `unknown` a type that libusbmuxd
        /// 2.0.2 does not know: it drops such a device, and its link with it.
        enum class Connection { usb, network, unknown } connection = Connection::usb;
        /// Sent as "NetworkAddress" when not empty: a socket address in the BSD layout.
        std::vector<std::uint8_t> networkAddress;
        /// Where a "Connect" to this device is relayed; none: refused.
        std::optional<boost::asio::ip::tcp::endpoint> phone;
    };

    /// One "Connect" request as received.
    struct ConnectRequest {
        std::uint32_t deviceId = 0;
        /// "PortNumber" as sent: the port in network byte order, as an integer.
        std::uint64_t portNumber = 0;
        std::chrono::steady_clock::time_point receivedAt;
    };

    /// Listens on 127.0.0.1 at a port of the system's choosing.
    FakeUsbmuxd();
    ~FakeUsbmuxd();
    FakeUsbmuxd(const FakeUsbmuxd&) = delete;
    FakeUsbmuxd& operator=(const FakeUsbmuxd&) = delete;

    /// "127.0.0.1:<port>", the value for USBMUXD_SOCKET_ADDRESS.
    std::string socketAddress() const;

    /// Announces `device` to every listener now and to every later one.
    void attach(Device device);
    /// Announces that the device has gone; it is forgotten.
    void detach(std::uint32_t deviceId);
    /// Announces that the device has been paired.
    void pair(std::uint32_t deviceId);

    /// Connections that have sent "Listen" and are still open.
    std::size_t listenerCount() const;
    /// Every "Listen" so far.
    std::size_t listensReceived() const;
    /// How many "Listen" had come when the last detach took effect; nothing
    /// before the first.
    std::optional<std::size_t> listensBeforeLastDetach() const;
    /// Every "Connect" so far, in order.
    std::vector<ConnectRequest> connectRequests() const;
    /// Tunnels that are relaying now.
    std::size_t openTunnelCount() const;

    static Device usbDevice(std::uint32_t deviceId, std::string udid,
                            std::optional<boost::asio::ip::tcp::endpoint> phone);
    static Device networkDevice(std::uint32_t deviceId, std::string udid, std::vector<std::uint8_t> networkAddress);
    /// The BSD-layout socket address of `endpoint` (family 2 or 30), as usbmuxd reports it.
    static std::vector<std::uint8_t> bsdAddress(const boost::asio::ip::tcp::endpoint& endpoint);

private:
    class Daemon;
    std::shared_ptr<Daemon> daemon_;
};
