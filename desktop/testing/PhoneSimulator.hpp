#pragma once
/// A phone for tests and benchmarks: speaks the frame protocol from the
/// phone's side, over a TCP connection and a UDP socket of its own.
///
///   auto phone = co_await PhoneSimulator::connect(selector, {address_v4::loopback(), manager.port()});
///   auto udpPort = co_await phone->handshake(idBytes);                // hello out, reply's port kept
///   co_await phone->sendDatagram(1, MessageType::controllerState, PhoneSimulator::encodeState(state));
///   auto feedback = co_await phone->readFrame(SequenceNumbers::without);
///
/// It writes whatever it is told to, versions, sequence numbers and lengths
/// included, so tests can send frames that the program must reject.
/// Thread-safety: one task at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "common/core/ControllerState.hpp"
#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/ReceivedMessageWithData.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"

/// The version bytes a simulated phone writes in its frames.
struct PhoneProtocolVersion {
    std::uint8_t major = 1;
    std::uint8_t minor = 3;
};

class PhoneSimulator {
public:
    using Version = PhoneProtocolVersion;
    using SequenceNumbers = com::kestrova::common::core::connection::SequenceNumbers;

    /// Connects to the PC at `pc`; datagrams will leave from `datagramSource`.
    /// A refused connection is tried again for a few seconds, as the PC's
    /// listener opens a moment after its task is launched.
    static runtime::Task<std::unique_ptr<PhoneSimulator>> connect(
        runtime::SocketSelector& selector, boost::asio::ip::tcp::endpoint pc,
        boost::asio::ip::address datagramSource = boost::asio::ip::address_v4::loopback());

    /// The network handshake: a hello (sequence number 0) with `idBytes`, then
    /// the reply, whose UDP port `sendDatagram` uses from then on.
    runtime::Task<std::uint16_t> handshake(std::span<const std::uint8_t> idBytes, Version version = {});

    /// One frame on the TCP connection.
    runtime::Task<void> sendFrame(std::int32_t type, std::span<const std::uint8_t> payload,
                                            SequenceNumbers withSequenceNumber, std::uint16_t sequenceNumber = 0,
                                            Version version = {});
    /// Raw bytes on the TCP connection.
    runtime::Task<void> sendBytes(std::span<const std::uint8_t> bytes);
    /// Reads exactly `count` bytes that the PC sent on the TCP connection.
    runtime::Task<std::vector<std::uint8_t>> readBytes(std::size_t count);
    /// Reads one frame that the PC sent on the TCP connection.
    runtime::Task<com::kestrova::common::core::connection::ReceivedMessageWithData> readFrame(
        SequenceNumbers withSequenceNumber);

    /// One datagram (always with a sequence number) to the PC's UDP port.
    runtime::Task<void> sendDatagram(std::uint16_t sequenceNumber, std::int32_t type,
                                               std::span<const std::uint8_t> payload, Version version = {});
    /// Raw bytes as one datagram to the PC's UDP port.
    runtime::Task<void> sendRawDatagram(std::span<const std::uint8_t> bytes);

    /// The UDP port that the reply announced (or that was set).
    std::uint16_t udpPort() const noexcept { return udpTarget_.port(); }
    void setUdpPort(std::uint16_t port) { udpTarget_.port(port); }

    /// Hangs up: closes the TCP connection and the UDP socket.
    void close();

    /// A whole frame as the phone writes it.
    static std::vector<std::uint8_t> encodeFrame(std::int32_t type, std::span<const std::uint8_t> payload,
                                                 SequenceNumbers withSequenceNumber, std::uint16_t sequenceNumber = 0,
                                                 Version version = {});
    /// The 12-byte type-1 payload for `state`.
    static std::array<std::uint8_t, 12> encodeState(const com::kestrova::common::core::ControllerState& state);

private:
    PhoneSimulator(runtime::TcpSocket socket, runtime::UdpSocket udpSocket,
                   boost::asio::ip::udp::endpoint udpTarget);

    runtime::TcpSocket socket_;
    runtime::ByteReadStream input_;
    runtime::ByteWriteStream output_;
    runtime::UdpSocket udpSocket_;
    boost::asio::ip::udp::endpoint udpTarget_;
};
