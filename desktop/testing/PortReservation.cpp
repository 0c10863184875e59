/*
 * Binds a TCP socket with address and port reuse to a port the system chooses on every address,
 * then saves that port as the settings' connection port.
 */
#include "desktop/testing/PortReservation.hpp"

#include <sys/socket.h>

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/ip/address_v4.hpp>

PortReservation::PortReservation(com::marvolde::common::settings::Settings& settings) {
    using ReusePort = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
    socket_.open(boost::asio::ip::tcp::v4());
    socket_.set_option(boost::asio::socket_base::reuse_address(true));
    socket_.set_option(ReusePort(true));
    // Port 0 lets the system choose, and port() reads the choice back from the bound socket.
    socket_.bind({boost::asio::ip::address_v4::any(), 0});
    const std::int32_t reserved = port();
    settings.edit([reserved](com::marvolde::common::settings::Settings::Editor& editor) {
        editor.putInt("connectionport", reserved);
    });
}
