/*
 * Plays the phone's side of a connection in tests. It connects over TCP, binds a UDP socket, and
 * writes frames in the layout that readFrame reads back. connect retries refused connections until
 * a deadline; handshake sends a hello and takes the UDP port from the reply. Frames and datagrams
 * share encodeFrame, and encodeState packs a controller state into a 12-byte payload.
 */
#include "desktop/testing/PhoneSimulator.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "common/core/connection/ReadMessage.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"

using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::headerLength;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::ReceivedMessageWithData;

namespace {

// Low byte first: 0x1234 is pushed as 0x34, then 0x12.
void putShortLittleEndian(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

/// The connected socket, or the socket layer's error.
runtime::Task<std::pair<boost::system::error_code, std::optional<runtime::TcpSocket>>> tryConnect(
    runtime::SocketSelector& selector, boost::asio::ip::tcp::endpoint pc) {
    // The error is returned as a code rather than rethrown, so connect can decide whether to
    // retry; co_await is not allowed inside a catch handler.
    try {
        auto socket = co_await selector.connectTcp(pc);
        co_return std::pair(boost::system::error_code(), std::optional(std::move(socket)));
    } catch (const boost::system::system_error& error) {
        co_return std::pair(error.code(), std::optional<runtime::TcpSocket>());
    }
}

}  // namespace

runtime::Task<std::unique_ptr<PhoneSimulator>> PhoneSimulator::connect(runtime::SocketSelector& selector,
                                                      boost::asio::ip::tcp::endpoint pc,
                                                      boost::asio::ip::address datagramSource) {
    // The deadline bounds only retries after refusals; any other error is thrown at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::optional<runtime::TcpSocket> socket;
    while (!socket) {
        auto [error, connected] = co_await tryConnect(selector, pc);
        if (!error) {
            socket.emplace(std::move(*connected));
        } else if (error != boost::asio::error::connection_refused || std::chrono::steady_clock::now() > deadline) {
            throw boost::system::system_error(error);
        } else {
            // A refusal before the deadline means the listener may not be open yet, so wait 1 ms
            // and try again.
            co_await runtime::delay(std::chrono::milliseconds(1));
        }
    }
    // Port 0 lets the system choose the local UDP port; the target's port is 0 until setUdpPort is
    // called.
    auto udpSocket = selector.bindUdp({datagramSource, 0});
    co_return std::unique_ptr<PhoneSimulator>(
        new PhoneSimulator(std::move(*socket), std::move(udpSocket), {pc.address(), 0}));
}

// The read and write streams are opened on socket_, the member, after the socket has been moved
// into it.
PhoneSimulator::PhoneSimulator(runtime::TcpSocket socket, runtime::UdpSocket udpSocket,
                               boost::asio::ip::udp::endpoint udpTarget)
    : socket_(std::move(socket)),
      input_(socket_.openReadStream()),
      output_(socket_.openWriteStream()),
      udpSocket_(std::move(udpSocket)),
      udpTarget_(udpTarget) {}

runtime::Task<std::uint16_t> PhoneSimulator::handshake(std::span<const std::uint8_t> idBytes, Version version) {
    // The hello carries sequence number 0 and the id bytes as payload. The reply is read without a
    // sequence number, and its payload starts with the UDP port as a little-endian short.
    co_await sendFrame(MessageType::hello, idBytes, SequenceNumbers::with, 0, version);
    auto reply = co_await readFrame(SequenceNumbers::without);
    if (reply.message.type != MessageType::hello) throw runtime::IllegalStateException("The reply is no hello");
    const auto port = reply.data.readShortLittleEndian();
    setUdpPort(port);
    co_return port;
}

runtime::Task<void> PhoneSimulator::sendFrame(std::int32_t type, std::span<const std::uint8_t> payload,
                                              SequenceNumbers withSequenceNumber, std::uint16_t sequenceNumber,
                                              Version version) {
    const auto frame = encodeFrame(type, payload, withSequenceNumber, sequenceNumber, version);
    co_await sendBytes(frame);
}

// The bytes are only buffered by write; the task ends once the flush is done.
runtime::Task<void> PhoneSimulator::sendBytes(std::span<const std::uint8_t> bytes) {
    output_.write(bytes);
    co_await output_.flush();
}

runtime::Task<std::vector<std::uint8_t>> PhoneSimulator::readBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    co_await input_.readExact(std::span(bytes));
    co_return bytes;
}

runtime::Task<ReceivedMessageWithData> PhoneSimulator::readFrame(SequenceNumbers withSequenceNumber) {
    auto reading = com::kestrova::common::core::connection::readMessage(input_, withSequenceNumber);
    co_return co_await std::move(reading);
}

runtime::Task<void> PhoneSimulator::sendDatagram(std::uint16_t sequenceNumber, std::int32_t type,
                                                 std::span<const std::uint8_t> payload, Version version) {
    const auto datagram = encodeFrame(type, payload, SequenceNumbers::with, sequenceNumber, version);
    co_await sendRawDatagram(datagram);
}

runtime::Task<void> PhoneSimulator::sendRawDatagram(std::span<const std::uint8_t> bytes) {
    co_await udpSocket_.sendTo(bytes, udpTarget_);
}

void PhoneSimulator::close() {
    socket_.close();
    udpSocket_.close();
}

std::vector<std::uint8_t> PhoneSimulator::encodeFrame(std::int32_t type, std::span<const std::uint8_t> payload,
                                                      SequenceNumbers withSequenceNumber,
                                                      std::uint16_t sequenceNumber, Version version) {
    std::vector<std::uint8_t> frame;
    // Layout: a 2-byte little-endian length, version major and minor, an optional 2-byte sequence
    // number, a 1-byte type, then the payload. The length is headerLength for the same choice plus
    // the payload size, cast to 16 bits.
    putShortLittleEndian(frame, static_cast<std::uint16_t>(headerLength(withSequenceNumber) + payload.size()));
    frame.push_back(version.major);
    frame.push_back(version.minor);
    if (withSequenceNumber == SequenceNumbers::with) putShortLittleEndian(frame, sequenceNumber);
    // Only the low byte of type is written.
    frame.push_back(static_cast<std::uint8_t>(type));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::array<std::uint8_t, 12> PhoneSimulator::encodeState(const ControllerState& state) {
    // The array index is the bit in the button word: up is bit 0, bit 11 is always clear, a is bit
    // 12 and y is bit 15.
    const bool buttons[16] = {state.up,        state.down,          state.left,  state.right,
                              state.start,     state.back,          state.leftThumb, state.rightThumb,
                              state.leftShoulder, state.rightShoulder, state.guide, false,
                              state.a,         state.b,             state.x,     state.y};
    std::uint16_t word = 0;
    for (int bit = 0; bit < 16; ++bit) word |= static_cast<std::uint16_t>(buttons[bit] ? 1u << bit : 0u);
    std::array<std::uint8_t, 12> payload{};
    // The thumb axes are converted to 16 bits, keeping each value modulo 65536.
    const std::uint16_t shorts[5] = {word, static_cast<std::uint16_t>(state.leftThumbX),
                                     static_cast<std::uint16_t>(state.leftThumbY),
                                     static_cast<std::uint16_t>(state.rightThumbX),
                                     static_cast<std::uint16_t>(state.rightThumbY)};
    // Bytes 0 to 9 hold the five shorts, low byte first. For example, up with a gives word 0x1001
    // and bytes 0x01, 0x10.
    for (int i = 0; i < 5; ++i) {
        payload[2 * i] = static_cast<std::uint8_t>(shorts[i] & 0xFF);
        payload[2 * i + 1] = static_cast<std::uint8_t>(shorts[i] >> 8);
    }
    // Bytes 10 and 11 hold the triggers, cut to 8 bits.
    payload[10] = static_cast<std::uint8_t>(state.leftTrigger);
    payload[11] = static_cast<std::uint8_t>(state.rightTrigger);
    return payload;
}
