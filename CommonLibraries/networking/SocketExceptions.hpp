#pragma once
/// Tells the expected failures of a network connection from every other error.
///
///   catch (...) {
///       if (!isSocketException(std::current_exception())) throw;
///       // the peer went away: end this connection or try again
///   }
///
/// True for the socket layer's operating-system errors (a
/// `boost::system::system_error` of Asio's system, netdb, addrinfo or misc
/// category; any other category, a URL parse error for one, is not), for input/output errors of the byte
/// streams and sockets (`runtime::IoException`, end of data included), and
/// for illegal-state errors (cancellation included) whose message begins with
/// "Failed to connect to ". False for no error and for everything else.
/// Thread-safety: a pure function.

#include <exception>

namespace com::marvolde::common::networking {

bool isSocketException(const std::exception_ptr& error) noexcept;

}  // namespace com::marvolde::common::networking
