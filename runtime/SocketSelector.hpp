#pragma once
/// The process's one socket selector: an io_context with a thread of its own
/// that serves every TCP and UDP socket of the program.
///
///   runtime::SocketSelector selector;
///   auto listener = selector.listenTcp({boost::asio::ip::address_v4::any(), port}, 50, {.reuseAddress = true});
///   auto socket = co_await listener.accept();
///   auto input = socket.openReadStream();
///
/// The selector thread only waits for readiness; completions resume the
/// awaiting task on its own executor. Sockets that only receive datagrams
/// (`bindUdpReceiver`) are served by the selector's receive threads instead,
/// which handle each datagram where they read it (see DatagramReceivers). Failures raise the socket layer's
/// `boost::system::system_error`, or `CancellationException` when the waiting
/// task was cancelled. Every socket must be gone (closed, its last copy
/// destroyed) before the selector; so end the tasks that use sockets before
/// destroying the selector, and the selector before the pools those tasks ran
/// on. A debug build that destroys the selector with sockets still open prints
/// "Socket selector destroyed while in use: <n> tasks, <m> sockets still open"
/// on standard error and goes on; a release build says nothing. Thread-safety: the selector's members are safe from any
/// thread; one socket (its reads, writes and `close`) belongs to one strand at
/// a time, as every Asio socket does.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "runtime/ByteStreams.hpp"
#include "runtime/DatagramReceivers.hpp"
#include "runtime/Task.hpp"

namespace runtime {

struct SocketOptions {
    bool reuseAddress = false;  ///< SO_REUSEADDR
    bool reusePort = false;     ///< SO_REUSEPORT
};

/// A connected TCP socket; copies share the socket.
class TcpSocket {
public:
    TcpSocket(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint remote,
              boost::asio::ip::tcp::endpoint local);

    ByteReadStream openReadStream() const;
    ByteWriteStream openWriteStream() const;
    const boost::asio::ip::tcp::endpoint& remoteEndpoint() const noexcept { return remote_; }
    const boost::asio::ip::tcp::endpoint& localEndpoint() const noexcept { return local_; }
    /// Closes the socket; pending reads and writes fail. Safe to repeat.
    void close() const;

private:
    std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
    boost::asio::ip::tcp::endpoint remote_;
    boost::asio::ip::tcp::endpoint local_;
};

class TcpListener {
public:
    explicit TcpListener(boost::asio::ip::tcp::acceptor acceptor);

    /// Starts listening, for a listener made by `bindTcp`.
    void listen(int backlog);
    Task<TcpSocket> accept();
    /// A connection already waiting in the listen queue, without waiting; none
    /// when the queue is empty. Other failures raise the socket layer's error.
    std::optional<TcpSocket> tryAccept();
    std::uint16_t localPort() const;
    void close();
    /// Closes the listener and reports a failure in `error` (the descriptor is closed all the same).
    void close(boost::system::error_code& error);

private:
    std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
};

class UdpSocket {
public:
    explicit UdpSocket(boost::asio::ip::udp::socket socket);

    /// Receives one datagram into `target`; returns its size (cut to `target`'s size).
    Task<std::size_t> receive(std::span<std::uint8_t> target, boost::asio::ip::udp::endpoint& sender);
    /// Sends one datagram (tests and tools; the program only receives).
    Task<void> sendTo(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& target);
    std::uint16_t localPort() const;
    /// Closes the socket; a pending receive fails. Safe to repeat.
    void close();

private:
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
};

class SocketSelector {
public:
    /// `receiveThreads`: how many threads read the datagram sockets of `bindUdpReceiver`.
    explicit SocketSelector(std::size_t receiveThreads = 1);
    ~SocketSelector();
    SocketSelector(const SocketSelector&) = delete;
    SocketSelector& operator=(const SocketSelector&) = delete;

    /// Opens, configures and binds, without listening yet: the port is this
    /// socket's from now on. A half-made socket is closed on failure.
    TcpListener bindTcp(const boost::asio::ip::tcp::endpoint& endpoint, SocketOptions options = {});
    /// `bindTcp`, then listens.
    TcpListener listenTcp(const boost::asio::ip::tcp::endpoint& endpoint, int backlog, SocketOptions options = {});
    Task<TcpSocket> connectTcp(const boost::asio::ip::tcp::endpoint& endpoint);
    UdpSocket bindUdp(const boost::asio::ip::udp::endpoint& endpoint, SocketOptions options = {});
    /// A UDP socket whose datagrams a receive thread reads and hands on (no address or port reuse).
    DatagramSocket bindUdpReceiver(const boost::asio::ip::udp::endpoint& endpoint) {
        return receivers_.bind(endpoint);
    }
    /// Serves an already connected descriptor (taking it over) as a TCP socket
    /// whose addresses are the ones given.
    TcpSocket wrapTcp(int descriptor, const boost::asio::ip::tcp::endpoint& remote,
                      const boost::asio::ip::tcp::endpoint& local);

    boost::asio::io_context::executor_type executor() { return context_.get_executor(); }

private:
    boost::asio::io_context context_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    DatagramReceivers receivers_;
};

}  // namespace runtime
