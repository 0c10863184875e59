// Feeds arbitrary usbmuxd event records to what the iPhone route reads from
// them: any event code, UDID bytes, connection type and connection data. A
// record is either served (USB through its handle, a network address of its
// own family on the phone port) or refused with one of the two messages;
// nothing else may happen.
//
// Input: the bytes of one event record, zero-filled when short.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "desktop/usb/UsbPhone.hpp"
#include "desktop/usb/iphone/DeviceRoute.hpp"
#include "runtime/Errors.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

void checkRoute(const usbmuxd_device_info_t& device, const DeviceRoute& route) {
    if (const auto* usb = std::get_if<UsbRoute>(&route)) {
        require(usb->handle == device.handle);
        return;
    }
    const auto& endpoint = std::get<NetworkRoute>(route).endpoint;
    const auto family = static_cast<std::uint8_t>(device.conn_data[1]);
    require(endpoint.port() == usb::phonePort);
    require(endpoint.data()->sa_family == (family == 2 ? AF_INET : AF_INET6));
    require(endpoint.address().is_v4() == (family == 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    usbmuxd_event_t event{};
    std::memcpy(&event, data, size < sizeof event ? size : sizeof event);

    const auto udid = udidOf(event.device);
    require(udid.size() <= sizeof event.device.udid && udid.find('\0') == std::string::npos);
    try {
        checkRoute(event.device, deviceRouteOf(event.device));
    } catch (const runtime::IllegalStateException& error) {
        const std::string message = error.what();
        require(message == "Unknown connection type" || message.starts_with("Unsupported address family: "));
    }
    return 0;
}
