#include "desktop/network/benchmark/PlainUdpLoop.hpp"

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

PlainUdpLoop::PlainUdpLoop(LatencyRecorder& recorder)
    : recorder_(recorder),
      socket_(context_, {boost::asio::ip::address_v4::loopback(), 0}),
      thread_([this] { run(); }) {}

PlainUdpLoop::~PlainUdpLoop() {
    udp::socket stopper(context_, {boost::asio::ip::address_v4::loopback(), 0});
    stopper.send_to(boost::asio::const_buffer(), socket_.local_endpoint());
    thread_.join();
}

void PlainUdpLoop::run() {
    std::array<std::uint8_t, 2048> buffer;
    udp::endpoint sender;
    for (;;) {
        const auto size = socket_.receive_from(boost::asio::buffer(buffer), sender);
        if (size == 0) return;
        auto datagram = runtime::ByteBuffer::view(std::span(buffer).first(size));
        if (readFrameHeader(datagram, SequenceNumbers::with).message.type != MessageType::controllerState) continue;
        recordArrival(recorder_, ControllerState::deserialize(datagram));
    }
}
