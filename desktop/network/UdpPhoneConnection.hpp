#pragma once
/// A phone on the local network: its states arrive as UDP datagrams (and may
/// come as frames on its TCP connection too); replies and feedback go back on
/// the TCP connection.
///
///   auto udpSocket = UdpPhoneConnection::openUdpSocket(selector);
///   auto connection = UdpPhoneConnection::create(id, std::move(udpSocket), socket, std::move(input),
///                                                std::move(output), dispatchers, emulator, registry.closeFunction(id));
///   co_await connection->send(std::move(replyFrame));
///
/// `create` starts two read tasks in `scope()`: the datagram receiver and the
/// reader of TCP frames. Each type-1 payload that passes goes to
/// `XboxEmulator::onReceive`. A datagram is taken only from the address of
/// the phone's TCP peer, then only when the sequence filter lets it through.
/// Whichever task ends first, for whatever reason, closes both sockets (which
/// ends the other) and calls the close function; each task does so once.
///
/// The datagram path allocates nothing and takes no lock of its own: each
/// datagram lands in a buffer of the connection and is parsed in place, and
/// the receive loop is a chain of completion handlers on the connection's
/// strand whose memory comes from a small arena of the connection.
/// Thread-safety: `send` from any task on any thread; frames stay whole.

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/basic_datagram_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/FrameStream.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/network/HandlerArena.hpp"
#include "desktop/network/SequenceFilter.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/Gate.hpp"
#include "runtime/SocketSelector.hpp"

class UdpPhoneConnection final : public PhoneConnection, public std::enable_shared_from_this<UdpPhoneConnection> {
public:
    /// A UDP socket served by the selector, with its own executor type so that
    /// its completions need no type-erased executor.
    using UdpSocket = boost::asio::basic_datagram_socket<boost::asio::ip::udp, boost::asio::io_context::executor_type>;

    /// The phone's UDP socket: every IPv4 interface, a port of the system's
    /// choice. No address or port reuse: with either, Linux may hand out a
    /// port that another phone's socket holds, and one of the two would then
    /// receive the other's states.
    static UdpSocket openUdpSocket(runtime::SocketSelector& selector);

    /// Takes over both sockets and the TCP socket's streams (the handshake has
    /// read the hello from `input`), then starts the two read tasks.
    static std::shared_ptr<UdpPhoneConnection> create(std::string controllerId, UdpSocket udpSocket,
                                                      runtime::TcpSocket socket,
                                                      runtime::ByteReadStream input,
                                                      runtime::ByteWriteStream output,
                                                      const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                                                      std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose);

    runtime::Task<void> send(runtime::ByteBuffer packet) override;

private:
    class DatagramHandler;

    UdpPhoneConnection(std::string controllerId, UdpSocket udpSocket, runtime::TcpSocket socket,
                       runtime::ByteReadStream input, runtime::ByteWriteStream output,
                       const runtime::Executor& io, std::shared_ptr<XboxEmulator> xboxEmulator,
                       CloseFunction onClose);

    runtime::Task<void> receiveDatagrams(std::shared_ptr<UdpPhoneConnection> self);
    runtime::Task<void> receiveUntilStopped(std::shared_ptr<UdpPhoneConnection> self);
    runtime::Task<void> readControlMessages(std::shared_ptr<UdpPhoneConnection> self);

    // The receive loop, on the strand.
    void receiveNext(std::shared_ptr<UdpPhoneConnection> self);
    void onDatagram(const boost::system::error_code& error, std::size_t size,
                    std::shared_ptr<UdpPhoneConnection> self);
    void handleDatagram(std::size_t size);
    void stopReceiving(std::exception_ptr reason);

    /// The end of either read task, after the TCP socket has been closed: the
    /// UDP socket closed, then the close function.
    void end();

    UdpSocket udpSocket_;
    FrameStream frames_;
    const std::shared_ptr<XboxEmulator> xboxEmulator_;
    const CloseFunction onClose_;
    /// The only address whose datagrams are taken: the phone sends both from one address.
    const boost::asio::ip::address phoneAddress_;

    // The receive loop's state, touched on the strand only.
    /// A state takes 19 bytes and nothing reads beyond them, so cutting a longer
    /// datagram to this size changes nothing.
    std::array<std::uint8_t, 2048> datagram_{};
    boost::asio::ip::udp::endpoint sender_;
    SequenceFilter filter_;
    HandlerArena handlerMemory_;
    std::exception_ptr receiveEnd_;  // why the loop stopped; read once `receivingEnded_` is open
    runtime::Gate receivingEnded_;
};
