/*
 * Wraps one phone's TCP stream in a FrameStream, runs its read loop and sends its packets. create
 * gives the constructor the io dispatcher's executor. The constructor connects FrameStream's end
 * callback to onClose_ with this connection. start reads sequence-numbered frames and forwards
 * controller-state payloads to the emulator under the connection's controller id. send hands one
 * packet to the frame stream.
 */
#include "desktop/usb/TcpPhoneConnection.hpp"

#include "common/core/connection/FrameFormat.hpp"

using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::ReceivedMessage;
using com::kestrova::common::core::connection::SequenceNumbers;

std::shared_ptr<TcpPhoneConnection> TcpPhoneConnection::create(
    std::string controllerId, runtime::TcpSocket socket, runtime::ByteReadStream input,
    runtime::ByteWriteStream output, const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
    std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose) {
    // Plain new rather than make_shared because the constructor is private; the result must be a
    // shared_ptr, since start and send call shared_from_this.
    return std::shared_ptr<TcpPhoneConnection>(new TcpPhoneConnection(
        std::move(controllerId), std::move(socket), std::move(input), std::move(output), dispatchers.io.executor(),
        std::move(xboxEmulator), std::move(onClose)));
}

TcpPhoneConnection::TcpPhoneConnection(std::string controllerId, runtime::TcpSocket socket,
                                       runtime::ByteReadStream input, runtime::ByteWriteStream output,
                                       const runtime::Executor& io, std::shared_ptr<XboxEmulator> xboxEmulator,
                                       CloseFunction onClose)
    : PhoneConnection(std::move(controllerId), io),
      frames_(std::move(socket), std::move(input), std::move(output), strand(), [this] { onClose_(*this); }),
      xboxEmulator_(std::move(xboxEmulator)),
      onClose_(std::move(onClose)) {}

runtime::Task<void> TcpPhoneConnection::start() {
    // Keeps the connection alive for the whole read loop, even after the registry drops its entry
    // when the connection closes.
    auto self = shared_from_this();
    auto reading = frames_.readFrames(SequenceNumbers::with,
                                      [this](const ReceivedMessage& message, runtime::ByteBuffer& payload) {
                                          if (message.type == MessageType::controllerState) {
                                              xboxEmulator_->onReceive(controllerId(), payload);
                                          }
                                      });
    co_await std::move(reading);
}

runtime::Task<void> TcpPhoneConnection::send(runtime::ByteBuffer packet) {
    // Keeps the connection alive until the frame has been handed over or dropped, whoever else
    // still holds it.
    auto self = shared_from_this();
    auto sending = frames_.send(std::move(packet));
    co_await std::move(sending);
}
