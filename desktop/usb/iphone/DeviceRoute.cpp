#include "desktop/usb/iphone/DeviceRoute.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstring>

#include "desktop/usb/UsbPhone.hpp"
#include "runtime/Errors.hpp"

namespace {

constexpr std::uint8_t bsdIpv4 = 2;
constexpr std::uint8_t bsdIpv6 = 30;

// The BSD layout keeps every field after the family at the offset the system's
// own structures use, so the bytes from the port on are copied as they are.
constexpr std::size_t portOffset = 2;
static_assert(offsetof(sockaddr_in, sin_port) == portOffset && sizeof(sockaddr_in) == 16);
static_assert(offsetof(sockaddr_in6, sin6_port) == portOffset && offsetof(sockaddr_in6, sin6_flowinfo) == 4 &&
              offsetof(sockaddr_in6, sin6_addr) == 8 && offsetof(sockaddr_in6, sin6_scope_id) == 24 &&
              sizeof(sockaddr_in6) == 28);

/// `Address` with the family set and the connection data's bytes from the port on.
template <typename Address>
Address systemAddress(sa_family_t family, const char* connectionData) {
    Address address{};
    std::memcpy(reinterpret_cast<char*>(&address) + portOffset, connectionData + portOffset,
                sizeof(Address) - portOffset);
    std::memcpy(&address, &family, sizeof family);
    const std::uint16_t port = htons(usb::phonePort);
    std::memcpy(reinterpret_cast<char*>(&address) + portOffset, &port, sizeof port);
    return address;
}

template <typename Address>
boost::asio::ip::tcp::endpoint endpointOf(const Address& address) {
    boost::asio::ip::tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), &address, sizeof address);
    endpoint.resize(sizeof address);
    return endpoint;
}

boost::asio::ip::tcp::endpoint networkEndpointOf(const char* connectionData) {
    const auto family = static_cast<std::uint8_t>(connectionData[1]);
    switch (family) {
    case bsdIpv4:
        return endpointOf(systemAddress<sockaddr_in>(AF_INET, connectionData));
    case bsdIpv6:
        return endpointOf(systemAddress<sockaddr_in6>(AF_INET6, connectionData));
    default:
        throw runtime::IllegalStateException("Unsupported address family: " + std::to_string(family));
    }
}

}  // namespace

std::string udidOf(const usbmuxd_device_info_t& device) {
    const char* udid = device.udid;
    return std::string(udid, strnlen(udid, sizeof device.udid));
}

DeviceRoute deviceRouteOf(const usbmuxd_device_info_t& device) {
    // Read as the signed 32-bit number it is: the enum cannot hold every value a record may carry.
    static_assert(sizeof device.conn_type == sizeof(std::int32_t));
    std::int32_t connectionType = 0;
    std::memcpy(&connectionType, &device.conn_type, sizeof connectionType);
    switch (connectionType) {
    case CONNECTION_TYPE_USB:
        return UsbRoute{device.handle};
    case CONNECTION_TYPE_NETWORK:
        return NetworkRoute{networkEndpointOf(device.conn_data)};
    default:
        throw runtime::IllegalStateException("Unknown connection type");
    }
}
