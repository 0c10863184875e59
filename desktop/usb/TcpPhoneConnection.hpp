#pragma once
/// A phone on a USB route (adb forwarding or a usbmuxd tunnel): one TCP
/// stream carries its states in and its feedback out.
///
///   // In the route's device task, once the hello exchange is done on `socket`:
///   auto connection = TcpPhoneConnection::create(controllerIdOf(hello.data.unread()), socket, std::move(input),
///                                                std::move(output), dispatchers, emulator,
///                                                registry.closeFunction(id));
///   registry.add(connection);
///   co_await connection->start();  // until the phone hangs up; the entry is gone by then
///
/// `create` stores what it is given and starts nothing. `start` reads frames
/// (each with a sequence number) in the caller's task and hands every type-1
/// payload to `XboxEmulator::onReceive`; frames of other types are passed
/// over. However the loop ends, the socket is closed and then the close
/// function called; then a cancellation is passed on, an expected connection
/// error (the phone hanging up, a broken stream, a state too short to decode)
/// ends `start` normally, and any other error is passed on. `send` writes one
/// whole frame; a frame not yet started gives way to a newer one, so a phone
/// that does not read holds at most two; after the end it drops the frame
/// quietly.
/// Thread-safety: `send` from any task on any thread; `start` once.

#include <memory>
#include <string>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/FrameStream.hpp"
#include "desktop/connection/PhoneConnection.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/SocketSelector.hpp"

class TcpPhoneConnection final : public PhoneConnection, public std::enable_shared_from_this<TcpPhoneConnection> {
public:
    /// Takes over the socket and its streams: the hello has been read from
    /// `input`, the reply written and flushed on `output`.
    static std::shared_ptr<TcpPhoneConnection> create(std::string controllerId, runtime::TcpSocket socket,
                                                      runtime::ByteReadStream input, runtime::ByteWriteStream output,
                                                      const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                                                      std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose);

    /// Reads the phone's frames until the connection ends; runs once.
    runtime::Task<void> start();

    runtime::Task<void> send(runtime::ByteBuffer packet) override;

private:
    TcpPhoneConnection(std::string controllerId, runtime::TcpSocket socket, runtime::ByteReadStream input,
                       runtime::ByteWriteStream output, const runtime::Executor& io,
                       std::shared_ptr<XboxEmulator> xboxEmulator, CloseFunction onClose);

    FrameStream frames_;
    const std::shared_ptr<XboxEmulator> xboxEmulator_;
    const CloseFunction onClose_;
};
