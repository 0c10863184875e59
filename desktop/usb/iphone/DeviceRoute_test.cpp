/*
 * Checks `deviceRouteOf` and `udidOf` on records built by hand. `record` fills in the handle, the
 * raw bytes of the connection type and a prefix of the connection data. `failureOf` turns a raised
 * `IllegalStateException` into its message, so records that cannot be served can be compared in
 * one table. The tests cover the USB handle, IPv4 and IPv6 addresses with their port replaced, the
 * records that raise, and a UDID with or without a NUL.
 */
#include "desktop/usb/iphone/DeviceRoute.hpp"

#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <gtest/gtest.h>

#include "runtime/Errors.hpp"

namespace asio = boost::asio;

namespace {

// The type goes into `conn_type` as raw bytes, so values the enum cannot name, such as 3 or -1,
// can still be written. The data is copied over a zeroed record, so every byte past the given
// prefix stays 0.
usbmuxd_device_info_t record(std::int32_t connectionType, std::vector<std::uint8_t> connectionData = {}) {
    usbmuxd_device_info_t device{};
    device.handle = 42;
    std::memcpy(&device.conn_type, &connectionType, sizeof connectionType);
    std::copy(connectionData.begin(), connectionData.end(), reinterpret_cast<std::uint8_t*>(device.conn_data));
    return device;
}

// Returns "no error" when `deviceRouteOf` returns. A record that should fail but succeeds then
// shows up as a mismatched message instead of escaping the loop. Exceptions of other types still
// propagate.
std::string failureOf(const usbmuxd_device_info_t& device) {
    try {
        deviceRouteOf(device);
    } catch (const runtime::IllegalStateException& error) {
        return error.what();
    }
    return "no error";
}

TEST(DeviceRouteTest, AUsbDeviceIsReachedThroughItsHandle) {
    EXPECT_EQ(deviceRouteOf(record(CONNECTION_TYPE_USB)), DeviceRoute(UsbRoute{42}));
}

// Only eight bytes are given. The rest of the 16-byte `sockaddr_in` stays zero from the zeroed
// record, and the port 1234 given here is overwritten.
TEST(DeviceRouteTest, AnIpv4NetworkDeviceIsReachedAtItsAddressOnThePhonePortWhateverPortItGives) {
    // length 16, family 2, port 1234, 192.0.2.10, zero padding
    const auto route = deviceRouteOf(record(CONNECTION_TYPE_NETWORK, {16, 2, 0x04, 0xD2, 192, 0, 2, 10}));
    const auto& endpoint = std::get<NetworkRoute>(route).endpoint;
    EXPECT_EQ(endpoint.data()->sa_family, AF_INET);
    EXPECT_EQ(endpoint.address(), asio::ip::make_address_v4("192.0.2.10"));
    EXPECT_EQ(endpoint.port(), 64384);
    // The port field holds FB 80: 64384 in network byte order.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(endpoint.data())[2], 0xFB);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(endpoint.data())[3], 0x80);
}

TEST(DeviceRouteTest, AnIpv6NetworkDeviceKeepsFlowInformationAddressAndScopeId) {
    // Length 28, family 30, port 0x0050, then flow information in bytes 4 to 7. The address fills
    // bytes 8 to 23 and the scope id bytes 24 to 27, the same offsets DeviceRoute.cpp asserts for
    // `sockaddr_in6`.
    std::vector<std::uint8_t> data{28, 30, 0x00, 0x50, 0x00, 0x0A, 0xBC, 0xDE};
    const auto address = asio::ip::make_address_v6("fe80::1:2:3:4").to_bytes();
    data.insert(data.end(), address.begin(), address.end());
    const std::uint32_t scopeId = 7;
    data.resize(data.size() + 4);
    // `sin6_scope_id` is a host-order field, so the scope id is written here and compared below
    // without any byte-order conversion.
    std::memcpy(data.data() + 24, &scopeId, sizeof scopeId);

    const auto route = deviceRouteOf(record(CONNECTION_TYPE_NETWORK, data));
    const auto& endpoint = std::get<NetworkRoute>(route).endpoint;
    const auto* system = reinterpret_cast<const sockaddr_in6*>(endpoint.data());
    EXPECT_EQ(system->sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(system->sin6_port), 64384);
    // Flow information is kept in network order, so `ntohl` of the bytes 00 0A BC DE gives
    // 0x000ABCDE.
    EXPECT_EQ(ntohl(system->sin6_flowinfo), 0x000ABCDEu);
    EXPECT_EQ(endpoint.address().to_v6().to_bytes(), address);
    EXPECT_EQ(endpoint.address().to_v6().scope_id(), scopeId);
}

TEST(DeviceRouteTest, RecordsTheRouteCannotServeRaiseTheirMessage) {
    // An empty data field gives family byte 0. The connection type is switched on before the
    // family is read, so -1 with a valid IPv4 family still reports the type.
    const std::vector<std::pair<usbmuxd_device_info_t, std::string>> cases{
        {record(CONNECTION_TYPE_NETWORK, {16, 23, 0xFB, 0x80}), "Unsupported address family: 23"},
        {record(CONNECTION_TYPE_NETWORK, {16, 0xFF}), "Unsupported address family: 255"},
        {record(CONNECTION_TYPE_NETWORK), "Unsupported address family: 0"},
        {record(0), "Unknown connection type"},
        {record(3), "Unknown connection type"},
        {record(-1, {16, 2}), "Unknown connection type"},
    };
    for (const auto& [device, message] : cases) EXPECT_EQ(failureOf(device), message);
}

TEST(DeviceRouteTest, TheUdidEndsAtItsFirstNulOrFillsTheField) {
    usbmuxd_device_info_t device{};
    // The 18 bytes include the embedded NUL; `udidOf` stops there and drops what follows.
    std::memcpy(device.udid, "00008030-001A\0junk", 18);
    EXPECT_EQ(udidOf(device), "00008030-001A");
    // With no NUL in the field, `strnlen` stops at the field's size, so all 44 bytes form the
    // UDID.
    std::memset(device.udid, 'f', sizeof device.udid);
    EXPECT_EQ(udidOf(device), std::string(44, 'f'));
}

}  // namespace
