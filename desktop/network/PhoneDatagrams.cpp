/*
 * Drops datagrams from any address but the phone's, runs the rest through the sequence filter, and
 * forwards controller states to the emulator; onStopped stores why receiving ended and opens the
 * gate that stopped waits on.
 */
#include "desktop/network/PhoneDatagrams.hpp"

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/FrameHeader.hpp"

using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::readFrameHeader;
using com::kestrova::common::core::connection::ReceivedMessage;
using com::kestrova::common::core::connection::SequenceNumbers;

PhoneDatagrams::PhoneDatagrams(std::string controllerId, boost::asio::ip::address phoneAddress,
                               std::shared_ptr<XboxEmulator> xboxEmulator)
    : controllerId_(std::move(controllerId)),
      phoneAddress_(phoneAddress),
      xboxEmulator_(std::move(xboxEmulator)) {}

void PhoneDatagrams::onDatagram(std::span<const std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& sender) {
    // Anyone on the network can send here; only the phone may drive its controller.
    if (sender.address() != phoneAddress_) return;
    auto datagram = runtime::ByteBuffer::view(bytes);
    // Datagrams always carry a sequence number; their length field is not used.
    const ReceivedMessage header = readFrameHeader(datagram, SequenceNumbers::with).message;
    // Every type is checked, so a non-state datagram still moves the filter on: once 6 of type 2
    // passes, a following 6 of type 1 is a repeat.
    if (!filter_.accept(header)) return;
    if (header.type == MessageType::controllerState) xboxEmulator_->onReceive(controllerId_, datagram);
}

void PhoneDatagrams::onStopped(std::exception_ptr reason) noexcept {
    // The reason is stored before the gate opens, so stopped reads it only once it is set.
    stopReason_ = std::move(reason);
    stopped_.open();
}

runtime::Task<void> PhoneDatagrams::stopped() {
    co_await stopped_.wait();
    std::rethrow_exception(stopReason_);
}
