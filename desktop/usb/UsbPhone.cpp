/*
 * Returns one default-built endpoint, made on the first call and shared by every caller.
 */
#include "desktop/usb/UsbPhone.hpp"

namespace usb {

const boost::asio::ip::tcp::endpoint& address() {
    static const boost::asio::ip::tcp::endpoint placeholder;
    return placeholder;
}

}  // namespace usb
