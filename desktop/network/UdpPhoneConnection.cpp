#include "desktop/network/UdpPhoneConnection.hpp"

#include <span>

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/FrameHeader.hpp"

using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::readFrameHeader;
using com::kestrova::common::core::connection::ReceivedMessage;
using com::kestrova::common::core::connection::SequenceNumbers;

/// Carries the connection from one receive to the next: moved along, never copied.
class UdpPhoneConnection::DatagramHandler {
public:
    explicit DatagramHandler(std::shared_ptr<UdpPhoneConnection> connection) : connection_(std::move(connection)) {}

    void operator()(const boost::system::error_code& error, std::size_t size) {
        auto* connection = connection_.get();
        connection->onDatagram(error, size, std::move(connection_));
    }

private:
    std::shared_ptr<UdpPhoneConnection> connection_;
};

UdpPhoneConnection::UdpSocket UdpPhoneConnection::openUdpSocket(runtime::SocketSelector& selector) {
    return UdpSocket(selector.executor(), {boost::asio::ip::address_v4::any(), 0});
}

std::shared_ptr<UdpPhoneConnection> UdpPhoneConnection::create(
    std::string controllerId, UdpSocket udpSocket, runtime::TcpSocket socket, runtime::ByteReadStream input,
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

UdpPhoneConnection::UdpPhoneConnection(std::string controllerId, UdpSocket udpSocket, runtime::TcpSocket socket,
                                       runtime::ByteReadStream input, runtime::ByteWriteStream output,
                                       const runtime::Executor& io, std::shared_ptr<XboxEmulator> xboxEmulator,
                                       CloseFunction onClose)
    : PhoneConnection(std::move(controllerId), io),
      udpSocket_(std::move(udpSocket)),
      frames_(std::move(socket), std::move(input), std::move(output), strand(), [this] { end(); }),
      xboxEmulator_(std::move(xboxEmulator)),
      onClose_(std::move(onClose)),
      phoneAddress_(frames_.socket().remoteEndpoint().address()) {}

runtime::Task<void> UdpPhoneConnection::receiveDatagrams(std::shared_ptr<UdpPhoneConnection> self) {
    auto receiving = receiveUntilStopped(self);
    auto ending = frames_.endAfter(std::move(receiving));
    co_await std::move(ending);
}

runtime::Task<void> UdpPhoneConnection::receiveUntilStopped(std::shared_ptr<UdpPhoneConnection> self) {
    receiveNext(self);  // a copy: this task needs the connection after the loop has let go
    co_await receivingEnded_.wait();
    std::rethrow_exception(receiveEnd_);
}

void UdpPhoneConnection::receiveNext(std::shared_ptr<UdpPhoneConnection> self) {
    auto handler = boost::asio::bind_executor(
        strand(), boost::asio::bind_allocator(handlerMemory_.allocator(), DatagramHandler(std::move(self))));
    udpSocket_.async_receive_from(boost::asio::buffer(datagram_), sender_, std::move(handler));
}

void UdpPhoneConnection::onDatagram(const boost::system::error_code& error, std::size_t size,
                                    std::shared_ptr<UdpPhoneConnection> self) {
    // A closed socket, too, ends the loop here: the task then ends the connection.
    if (error) return stopReceiving(std::make_exception_ptr(boost::system::system_error(error)));
    try {
        // Anyone on the network can send here; only the phone may drive its controller.
        if (sender_.address() == phoneAddress_) handleDatagram(size);
    } catch (...) {
        return stopReceiving(std::current_exception());
    }
    receiveNext(std::move(self));
}

void UdpPhoneConnection::handleDatagram(std::size_t size) {
    auto datagram = runtime::ByteBuffer::view(std::span(datagram_).first(size));
    // Datagrams always carry a sequence number; their length field is not used.
    const ReceivedMessage header = readFrameHeader(datagram, SequenceNumbers::with).message;
    if (!filter_.accept(header)) return;
    if (header.type == MessageType::controllerState) xboxEmulator_->onReceive(controllerId(), datagram);
}

void UdpPhoneConnection::stopReceiving(std::exception_ptr reason) {
    receiveEnd_ = std::move(reason);
    receivingEnded_.open();
}

runtime::Task<void> UdpPhoneConnection::readControlMessages(std::shared_ptr<UdpPhoneConnection>) {
    auto reading = frames_.readFrames(SequenceNumbers::without,
                                      [this](const ReceivedMessage& message, runtime::ByteBuffer& payload) {
                                          if (message.type == MessageType::controllerState) {
                                              xboxEmulator_->onReceive(controllerId(), payload);
                                          }
                                      });
    co_await std::move(reading);
}

void UdpPhoneConnection::end() {
    boost::system::error_code ignored;
    udpSocket_.close(ignored);
    onClose_(*this);
}

runtime::Task<void> UdpPhoneConnection::send(runtime::ByteBuffer packet) {
    auto self = shared_from_this();
    auto sending = frames_.send(std::move(packet));
    co_await std::move(sending);
}
