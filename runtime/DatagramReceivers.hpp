#pragma once
/// UDP sockets whose datagrams are read, and handled, on a receive thread:
/// the thread that finds a socket readable drains it in batches and hands
/// each datagram to the socket's handler itself.
///
///   runtime::DatagramReceivers receivers(1);
///   auto socket = receivers.bind({boost::asio::ip::address_v4::any(), 0});
///   reply(socket.localPort());
///   socket.receive(handler);   // handler->onDatagram(...) from now on, on a receive thread
///   socket.close();            // then handler->onStopped(operation_aborted), on that thread
///
/// Each socket belongs to one receive thread, chosen when it starts receiving
/// (the thread with the fewest sockets); its datagrams reach the handler one
/// at a time in arrival order, cut to their first 64 bytes. Starting,
/// closing and the end of receiving reach the thread as commands. When the
/// receivers are destroyed, sockets still receiving are closed and their
/// handlers let go without `onStopped`.
///
/// Lifetime: the receivers outlive every socket bound through them.
/// Thread-safety: `bind` from any thread; `receive` and `close` from any
/// thread, also at once; `onDatagram` and `onStopped` of one handler never overlap.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace runtime {

/// What a socket's datagrams are handed to, on the socket's receive thread.
class DatagramHandler {
public:
    virtual ~DatagramHandler() = default;
    /// One datagram, or its first bytes; the view ends with the call. Must not
    /// block: every socket of the thread waits meanwhile. An exception stops
    /// receiving: the socket is closed and `onStopped` gets the exception.
    virtual void onDatagram(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& sender) = 0;
    /// Receiving has ended and the socket is closed. `reason` is what ended it:
    /// an exception of `onDatagram`, a socket error, or `operation_aborted`
    /// after `close`. Called once.
    virtual void onStopped(std::exception_ptr reason) noexcept = 0;
};

class DatagramReceivers;

/// A bound UDP socket that receives on a receive thread once told to; closed
/// when the last handle goes.
class DatagramSocket {
public:
    DatagramSocket(DatagramSocket&&) noexcept = default;
    DatagramSocket& operator=(DatagramSocket&&) noexcept = default;
    ~DatagramSocket();

    std::uint16_t localPort() const noexcept;
    /// Hands the socket to a receive thread, which calls `handler` from then
    /// on. Once per socket; on a socket closed already, `handler->onStopped`
    /// runs at once with `operation_aborted`.
    void receive(std::shared_ptr<DatagramHandler> handler);
    /// Stops receiving and closes the socket. Safe to repeat.
    void close();

    class Channel;

private:
    friend class DatagramReceivers;
    explicit DatagramSocket(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

    std::shared_ptr<Channel> channel_;
};

class DatagramReceivers {
public:
    /// Starts `threadCount` receive threads (at least one).
    explicit DatagramReceivers(std::size_t threadCount = 1);
    ~DatagramReceivers();
    DatagramReceivers(const DatagramReceivers&) = delete;
    DatagramReceivers& operator=(const DatagramReceivers&) = delete;

    /// A UDP socket bound to `endpoint`, not receiving yet. Raises the socket
    /// layer's `boost::system::system_error` when it cannot be opened or bound.
    DatagramSocket bind(const boost::asio::ip::udp::endpoint& endpoint);

    struct Thread;

private:
    friend class DatagramSocket::Channel;
    Thread& leastBusy();

    std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace runtime
