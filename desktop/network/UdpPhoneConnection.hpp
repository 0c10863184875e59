#pragma once
/// A phone on the local network: its states arrive as UDP datagrams (and may
/// come as frames on its TCP connection too); replies and feedback go back on
/// the TCP connection.
///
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
/// A datagram is handled in place in a buffer of the connection: no
/// allocation and no lock on that path.
/// Thread-safety: `send` from any task on any thread; frames stay whole.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/AsyncMutex.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/SocketSelector.hpp"

class SequenceFilter;

class UdpPhoneConnection final : public PhoneConnection, public std::enable_shared_from_this<UdpPhoneConnection> {
public:
    /// Takes over both sockets and the TCP socket's streams (the handshake has
    /// read the hello from `input`), then starts the two read tasks.
    static std::shared_ptr<UdpPhoneConnection> create(std::string controllerId,
                                                      kestrova::runtime::UdpSocket udpSocket,
                                                      kestrova::runtime::TcpSocket socket,
                                                      kestrova::runtime::ByteReadStream input,
                                                      kestrova::runtime::ByteWriteStream output,
                                                      const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                                                      std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose);

    kestrova::runtime::Task<void> send(kestrova::runtime::ByteBuffer packet) override;

private:
    UdpPhoneConnection(std::string controllerId, kestrova::runtime::UdpSocket udpSocket,
                       kestrova::runtime::TcpSocket socket, kestrova::runtime::ByteReadStream input,
                       kestrova::runtime::ByteWriteStream output, const kestrova::runtime::Executor& io,
                       std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose);

    kestrova::runtime::Task<void> receiveDatagrams(std::shared_ptr<UdpPhoneConnection> self);
    kestrova::runtime::Task<void> readControlMessages(std::shared_ptr<UdpPhoneConnection> self);
    void handleDatagram(std::size_t size, SequenceFilter& filter);
    /// Writes one frame whole; runs on the connection's strand.
    kestrova::runtime::Task<void> writeFrame(kestrova::runtime::ByteBuffer packet);
    /// The end of either read task: both sockets closed, then the close function.
    void end();

    kestrova::runtime::UdpSocket udpSocket_;
    const kestrova::runtime::TcpSocket socket_;
    kestrova::runtime::ByteReadStream input_;
    kestrova::runtime::ByteWriteStream output_;
    const std::shared_ptr<XboxEmulator> xboxEmulator_;
    const CloseFunction onClose_;
    /// The only address whose datagrams are taken: the phone sends both from one address.
    const boost::asio::ip::address phoneAddress_;
    kestrova::runtime::AsyncMutex writeLock_;
    /// A state takes 19 bytes and nothing reads beyond them, so cutting a longer
    /// datagram to this size changes nothing.
    std::array<std::uint8_t, 2048> datagram_{};
};
