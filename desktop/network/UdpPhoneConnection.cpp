/*
 * Wires one phone's UDP datagrams and TCP frame stream to the emulator. create builds the
 * connection on the io dispatcher's executor. start launches two coroutines in scope(), each
 * holding a shared_ptr so the object lives while they run. The datagram task hands PhoneDatagrams
 * to the UDP socket and waits for it to stop, wrapped by frames_.endAfter. The control task reads
 * TCP frames and forwards controllerState payloads. The frame stream calls end() through the
 * callback given at construction.
 */
#include "desktop/network/UdpPhoneConnection.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "common/core/connection/FrameFormat.hpp"

using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::ReceivedMessage;
using com::kestrova::common::core::connection::SequenceNumbers;

UdpPhoneConnection::UdpSocket UdpPhoneConnection::openUdpSocket(runtime::SocketSelector& selector) {
    // Port 0 lets the system pick a free port, and address any binds every IPv4 interface.
    return selector.bindUdpReceiver({boost::asio::ip::address_v4::any(), 0});
}

std::shared_ptr<UdpPhoneConnection> UdpPhoneConnection::create(
    std::string controllerId, UdpSocket udpSocket, runtime::TcpSocket socket, runtime::ByteReadStream input,
    runtime::ByteWriteStream output, const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
    std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose) {
    // The constructor is private, so make_shared cannot reach it. A plain new wrapped in
    // shared_ptr still lets shared_from_this work later.
    return std::shared_ptr<UdpPhoneConnection>(
        new UdpPhoneConnection(std::move(controllerId), std::move(udpSocket), std::move(socket), std::move(input),
                               std::move(output), dispatchers.io.executor(), std::move(xboxEmulator),
                               std::move(onClose)));
}

void UdpPhoneConnection::start() {
    // The same shared pointer goes into both tasks, so the connection outlives the caller's
    // references until each task finishes.
    auto self = shared_from_this();
    scope()->launch(receiveDatagrams(self));
    scope()->launch(readControlMessages(self));
}

// Members are initialised in declaration order, and datagrams_ relies on that: it reads frames_'s
// peer address and xboxEmulator_, both declared before it. That peer address is the only source
// PhoneDatagrams takes datagrams from.
UdpPhoneConnection::UdpPhoneConnection(std::string controllerId, UdpSocket udpSocket, runtime::TcpSocket socket,
                                       runtime::ByteReadStream input, runtime::ByteWriteStream output,
                                       const runtime::Executor& io, std::shared_ptr<XboxEmulator> xboxEmulator,
                                       CloseFunction onClose)
    : PhoneConnection(std::move(controllerId), io),
      udpSocket_(std::move(udpSocket)),
      frames_(std::move(socket), std::move(input), std::move(output), strand(), [this] { end(); },
              FrameStream::FirstFrame::awaited),
      xboxEmulator_(std::move(xboxEmulator)),
      onClose_(std::move(onClose)),
      datagrams_(std::make_shared<PhoneDatagrams>(this->controllerId(), frames_.socket().remoteEndpoint().address(),
                                                  xboxEmulator_)) {}

runtime::Task<void> UdpPhoneConnection::receiveDatagrams(std::shared_ptr<UdpPhoneConnection> self) {
    auto receiving = receiveUntilStopped(self);
    // endAfter ties the end of the receiving task to the frame stream's end, so a stopped receiver
    // also shuts TCP and reaches end().
    auto ending = frames_.endAfter(std::move(receiving));
    co_await std::move(ending);
}

runtime::Task<void> UdpPhoneConnection::receiveUntilStopped(std::shared_ptr<UdpPhoneConnection>) {
    // The socket's receive thread gets a shared handle to PhoneDatagrams and reads and filters
    // there; this coroutine only waits for stopped().
    udpSocket_.receive(datagrams_);
    co_await datagrams_->stopped();
}

runtime::Task<void> UdpPhoneConnection::readControlMessages(std::shared_ptr<UdpPhoneConnection>) {
    // These TCP frames are read without sequence numbers. Only controllerState frames reach the
    // emulator, and other types are ignored here.
    auto reading = frames_.readFrames(SequenceNumbers::without,
                                      [this](const ReceivedMessage& message, runtime::ByteBuffer& payload) {
                                          if (message.type == MessageType::controllerState) {
                                              xboxEmulator_->onReceive(controllerId(), payload);
                                          }
                                      });
    co_await std::move(reading);
}

void UdpPhoneConnection::end() {
    // The UDP socket is shut before the close function runs, so the registry learns of the end
    // only once both sockets are closed.
    udpSocket_.close();
    onClose_(*this);
}

runtime::Task<void> UdpPhoneConnection::send(runtime::ByteBuffer packet) {
    // self keeps the connection alive until the frame is written, even if the registry drops it in
    // the meantime.
    auto self = shared_from_this();
    auto sending = frames_.send(std::move(packet));
    co_await std::move(sending);
}

runtime::Task<void> UdpPhoneConnection::sendReply(runtime::ByteBuffer reply) {
    auto self = shared_from_this();
    auto sending = frames_.sendFirst(std::move(reply));
    co_await std::move(sending);
}
