/*
 * A baseline receiver: one loopback UDP socket read by one blocking thread. The thread decodes
 * each controller-state frame and notes its arrival in the current recorder. The constructor sizes
 * the receive buffer, then starts the thread. The destructor stops the thread with an empty
 * datagram, which the loop takes as its signal to return.
 */
#include "desktop/network/benchmark/PlainUdpLoop.hpp"

#include <sys/socket.h>

#include <array>
#include <span>

#include <boost/asio/ip/address_v4.hpp>

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/FrameHeader.hpp"
#include "desktop/network/benchmark/NumberedState.hpp"
#include "runtime/ByteBuffer.hpp"

using boost::asio::ip::udp;
using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::readFrameHeader;
using com::kestrova::common::core::connection::SequenceNumbers;

PlainUdpLoop::PlainUdpLoop(std::size_t receiveBuffer)
    : socket_(context_, {boost::asio::ip::address_v4::loopback(), 0}) {
    // The system doubles what it is asked for; SO_RCVBUFFORCE passes its limit.
    const int asked = static_cast<int>(receiveBuffer / 2);
    // SO_RCVBUFFORCE fails without the needed privilege; the fallback is then capped by the
    // system's limit.
    if (::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUFFORCE, &asked, sizeof asked) != 0) {
        socket_.set_option(udp::socket::receive_buffer_size(asked));
    }
    // Started last, once the socket is bound and sized.
    thread_ = std::thread([this] { run(); });
}

std::size_t PlainUdpLoop::receiveBuffer() const {
    udp::socket::receive_buffer_size size;
    socket_.get_option(size);
    return static_cast<std::size_t>(size.value());
}

// The size a fresh loopback UDP socket gets; runCase multiplies it by the phone count.
std::size_t PlainUdpLoop::defaultReceiveBuffer() {
    boost::asio::io_context context;
    udp::socket socket(context, {boost::asio::ip::address_v4::loopback(), 0});
    udp::socket::receive_buffer_size size;
    socket.get_option(size);
    return static_cast<std::size_t>(size.value());
}

PlainUdpLoop::~PlainUdpLoop() {
    // Sent from its own socket; receive_from returns 0 for an empty datagram, run returns, and the
    // join can finish.
    udp::socket stopper(context_, {boost::asio::ip::address_v4::loopback(), 0});
    stopper.send_to(boost::asio::const_buffer(), socket_.local_endpoint());
    thread_.join();
}

void PlainUdpLoop::run() {
    // Datagrams longer than 2048 bytes are cut to that size by the receive.
    std::array<std::uint8_t, 2048> buffer;
    udp::endpoint sender;
    for (;;) {
        const auto size = socket_.receive_from(boost::asio::buffer(buffer), sender);
        if (size == 0) return;
        auto datagram = runtime::ByteBuffer::view(std::span(buffer).first(size));
        // Frames of any other type are skipped.
        if (readFrameHeader(datagram, SequenceNumbers::with).message.type != MessageType::controllerState) continue;
        const auto state = ControllerState::deserialize(datagram);
        if (auto* recorder = recorder_.load()) recordArrival(*recorder, state);
    }
}
