#include "desktop/network/UdpPhoneConnection.hpp"

#include <span>

#include <boost/asio/ip/udp.hpp>

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/FrameHeader.hpp"
#include "common/core/connection/ReadMessage.hpp"
#include "desktop/connection/ConnectionErrors.hpp"
#include "desktop/network/SequenceFilter.hpp"
#include "runtime/Cancellation.hpp"

namespace runtime = kestrova::runtime;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::readFrameHeader;
using com::kestrova::common::core::connection::readMessage;
using com::kestrova::common::core::connection::ReceivedMessage;
using com::kestrova::common::core::connection::SequenceNumbers;

std::shared_ptr<UdpPhoneConnection> UdpPhoneConnection::create(
    std::string controllerId, runtime::UdpSocket udpSocket, runtime::TcpSocket socket, runtime::ByteReadStream input,
    runtime::ByteWriteStream output, const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
    std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose) {
    std::shared_ptr<UdpPhoneConnection> connection(
        new UdpPhoneConnection(std::move(controllerId), std::move(udpSocket), std::move(socket), std::move(input),
                               std::move(output), dispatchers.io.executor(), std::move(xboxEmulator),
                               std::move(onClose)));
    connection->scope()->launch(connection->receiveDatagrams(connection));
    connection->scope()->launch(connection->readControlMessages(connection));
    return connection;
}

UdpPhoneConnection::UdpPhoneConnection(std::string controllerId, runtime::UdpSocket udpSocket,
                                       runtime::TcpSocket socket, runtime::ByteReadStream input,
                                       runtime::ByteWriteStream output, const runtime::Executor& io,
                                       std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose)
    : PhoneConnection(std::move(controllerId), io),
      udpSocket_(std::move(udpSocket)),
      socket_(std::move(socket)),
      input_(std::move(input)),
      output_(std::move(output)),
      xboxEmulator_(std::move(xboxEmulator)),
      onClose_(std::move(onClose)),
      phoneAddress_(socket_.remoteEndpoint().address()),
      writeLock_(io) {}

runtime::Task<void> UdpPhoneConnection::receiveDatagrams(std::shared_ptr<UdpPhoneConnection>) {
    std::exception_ptr failure;
    try {
        SequenceFilter filter;
        boost::asio::ip::udp::endpoint sender;
        for (;;) {
            auto size = co_await udpSocket_.receive(datagram_, sender);
            // Anyone on the network can send here; only the phone may drive its controller.
            if (sender.address() != phoneAddress_) continue;
            handleDatagram(size, filter);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    end();
    passOnConnectionError(failure);
}

void UdpPhoneConnection::handleDatagram(std::size_t size, SequenceFilter& filter) {
    auto datagram = runtime::ByteBuffer::view(std::span(datagram_).first(size));
    // Datagrams always carry a sequence number; their length field is not used.
    const ReceivedMessage header = readFrameHeader(datagram, SequenceNumbers::with).message;
    if (!filter.accept(header)) return;
    if (header.type == MessageType::controllerState) xboxEmulator_->onReceive(controllerId(), datagram);
}

runtime::Task<void> UdpPhoneConnection::readControlMessages(std::shared_ptr<UdpPhoneConnection>) {
    std::exception_ptr failure;
    try {
        auto handleFrame = [this](const ReceivedMessage& message, runtime::ByteBuffer& payload) {
            if (message.type == MessageType::controllerState) xboxEmulator_->onReceive(controllerId(), payload);
        };
        for (;;) {
            auto reading = readMessage(input_, SequenceNumbers::without, handleFrame);
            co_await std::move(reading);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    end();
    passOnConnectionError(failure);
}

void UdpPhoneConnection::end() {
    udpSocket_.close();
    socket_.close();
    onClose_(*this);
}

runtime::Task<void> UdpPhoneConnection::send(runtime::ByteBuffer packet) {
    // The socket belongs to the connection's strand, where the read tasks may close it.
    auto self = shared_from_this();
    auto writing = writeFrame(std::move(packet));
    auto onConnectionStrand = runtime::withContext(scope()->executor(), std::move(writing));
    std::exception_ptr failure;
    try {
        co_await std::move(onConnectionStrand);
    } catch (...) {
        failure = std::current_exception();
    }
    passOnConnectionError(failure);
}

runtime::Task<void> UdpPhoneConnection::writeFrame(runtime::ByteBuffer packet) {
    auto guard = co_await writeLock_.lock();
    output_.write(packet);
    co_await output_.flush();
}
