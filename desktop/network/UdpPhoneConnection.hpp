#pragma once
/// A phone on the local network: its states arrive as UDP datagrams (and may
/// come as frames on its TCP connection too); replies and feedback go back on
/// the TCP connection.
///
///   auto udpSocket = UdpPhoneConnection::openUdpSocket(selector);
///   auto connection = UdpPhoneConnection::create(id, std::move(udpSocket), socket, std::move(input),
///                                                std::move(output), dispatchers, emulator, registry.closeFunction(id));
///   registry.add(connection);
///   connection->start();
///   co_await connection->sendReply(std::move(replyFrame));
///
/// `start` runs two read tasks in `scope()`: the datagram receiver and the
/// reader of TCP frames. Each type-1 payload that passes goes to
/// `XboxEmulator::onReceive`. A datagram is taken only from the address of
/// the phone's TCP peer, then only when the sequence filter lets it through.
/// Whichever task ends first, for whatever reason, closes both sockets (which
/// ends the other) and calls the close function; each task does so once.
///
/// The datagrams are read, filtered and handed on by the selector's receive
/// thread that owns the UDP socket (see PhoneDatagrams), with no hop to
/// another thread; the datagram task only waits for their end.
/// Thread-safety: `send` from any task on any thread; frames stay whole.

#include <memory>
#include <string>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/FrameStream.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/network/PhoneDatagrams.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/DatagramReceivers.hpp"
#include "runtime/SocketSelector.hpp"

class UdpPhoneConnection final : public PhoneConnection, public std::enable_shared_from_this<UdpPhoneConnection> {
public:
    /// A UDP socket read by one of the selector's receive threads.
    using UdpSocket = runtime::DatagramSocket;

    /// The phone's UDP socket: every IPv4 interface, a port of the system's
    /// choice. No address or port reuse: with either, Linux may hand out a
    /// port that another phone's socket holds, and one of the two would then
    /// receive the other's states.
    static UdpSocket openUdpSocket(runtime::SocketSelector& selector);

    /// Takes over both sockets and the TCP socket's streams (the handshake has
    /// read the hello from `input`); starts nothing.
    static std::shared_ptr<UdpPhoneConnection> create(std::string controllerId, UdpSocket udpSocket,
                                                      runtime::TcpSocket socket,
                                                      runtime::ByteReadStream input,
                                                      runtime::ByteWriteStream output,
                                                      const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                                                      std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose);

    /// Starts the two read tasks, once. Register the connection first: its
    /// close function may run at once.
    void start();

    /// Feedback: the latest frame wins over one not yet started, and none
    /// starts before the hello reply has been written whole.
    runtime::Task<void> send(runtime::ByteBuffer packet) override;

    /// The hello reply: the first frame the phone reads.
    runtime::Task<void> sendReply(runtime::ByteBuffer reply);

private:
    UdpPhoneConnection(std::string controllerId, UdpSocket udpSocket, runtime::TcpSocket socket,
                       runtime::ByteReadStream input, runtime::ByteWriteStream output,
                       const runtime::Executor& io, std::shared_ptr<XboxEmulator> xboxEmulator,
                       CloseFunction onClose);

    runtime::Task<void> receiveDatagrams(std::shared_ptr<UdpPhoneConnection> self);
    runtime::Task<void> receiveUntilStopped(std::shared_ptr<UdpPhoneConnection> self);
    runtime::Task<void> readControlMessages(std::shared_ptr<UdpPhoneConnection> self);

    /// The end of either read task, after the TCP socket has been closed: the
    /// UDP socket closed, then the close function.
    void end();

    UdpSocket udpSocket_;
    FrameStream frames_;
    const std::shared_ptr<XboxEmulator> xboxEmulator_;
    const CloseFunction onClose_;
    const std::shared_ptr<PhoneDatagrams> datagrams_;
};
