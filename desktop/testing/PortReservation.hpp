#pragma once
/// Keeps a TCP port for a test's `ConnectionManager` and stores it as its
/// port: a port that is merely free now may be taken by another program
/// between the manager's probe and its listener's bind.
///
///   MySettings settings(folder.path() / "default.json");
///   PortReservation reservation(settings);
///   ConnectionManager manager(dispatchers, selector, emulator, settings);
///   scope->launch(manager.start());  // listens on the reserved port
///
/// The reservation is a bound TCP socket that never listens, with address
/// and port reuse on: the system gives its port to no one else, while the
/// manager's probe and listener, which ask for both, bind it too, and the
/// listener alone receives connections. Thread-safety: not shared.

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "CommonLibraries/settings/Settings.hpp"

class PortReservation {
public:
    explicit PortReservation(com::marvolde::common::settings::Settings& settings);

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_{context_};
};
