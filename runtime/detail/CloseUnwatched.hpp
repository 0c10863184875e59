#pragma once
/// Closes a socket of the selector once it has left the selector's epoll set.
///
///   boost::system::error_code error;
///   runtime::detail::closeUnwatched(*socket, error);
///
/// Asio leaves a closing descriptor in its epoll set, counting on the close
/// to remove it. But a socket closed while the selector thread polls it in
/// `epoll_wait` lives on in the kernel until that thread returns to user
/// space, which may be never while nothing else happens: a listener then
/// keeps its port and takes connections that no one will accept. Released
/// first, the socket leaves the set (its pending operations end with
/// `operation_aborted`, as on close) and the close is the last reference.
/// Thread-safety: as the socket's own `close`.

#include <unistd.h>

#include <cerrno>

#include <boost/system/error_code.hpp>

namespace runtime::detail {

template <typename Socket>
void closeUnwatched(Socket& socket, boost::system::error_code& error) {
    if (!socket.is_open()) return;
    const auto descriptor = socket.release(error);
    if (error) return;
    if (::close(descriptor) != 0) error.assign(errno, boost::system::system_category());
}

}  // namespace runtime::detail
