/*
 * Answers a phone's hello frame, then hands the connection to a TcpPhoneConnection. answerHello
 * checks the frame's type, writes a hello reply carrying the server type code and flushes it; on
 * any failure it closes the socket before rethrowing. runPhoneConnection takes the controller id
 * from the hello's data, builds the connection with the registry's close function for that id,
 * registers it and awaits its loop.
 */
#include "desktop/usb/PhoneHello.hpp"

#include <exception>

#include "common/core/connection/ConnectionMessageBuilder.hpp"
#include "common/core/connection/FrameFormat.hpp"
#include "common/core/connection/ServerType.hpp"
#include "desktop/connection/ControllerId.hpp"
#include "desktop/usb/TcpPhoneConnection.hpp"
#include "runtime/Errors.hpp"

using com::kestrova::common::core::connection::ConnectionMessageBuilder;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::ReceivedMessageWithData;
using com::kestrova::common::core::connection::SequenceNumbers;
using com::kestrova::common::core::connection::writeServerTypeCode;

runtime::Task<void> answerHello(const ReceivedMessageWithData& hello, const runtime::TcpSocket& socket,
                                runtime::ByteWriteStream& output) {
    std::exception_ptr failure;
    try {
        // Any other type throws here, and the catch below then closes the socket.
        if (hello.message.type != MessageType::hello) throw runtime::IllegalStateException("Check failed.");
        runtime::ByteBuffer reply;
        writeServerTypeCode(reply, hello.message);
        // A new builder: the reply's sequence number is 0.
        ConnectionMessageBuilder builder(SequenceNumbers::with);
        auto frame = builder.serializeMessage(MessageType::hello, reply);
        output.write(frame);
        co_await output.flush();
        // Returning here skips the close, so a successful reply leaves the socket open for the
        // connection.
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The socket is closed first, then the caught exception is rethrown unchanged to the caller.
    socket.close();
    std::rethrow_exception(failure);
}

runtime::Task<void> runPhoneConnection(ReceivedMessageWithData hello, runtime::TcpSocket socket,
                                       runtime::ByteReadStream input, runtime::ByteWriteStream output,
                                       com::marvolde::common::utils::AppCoroutineDispatchers dispatchers,
                                       std::shared_ptr<XboxEmulator> xboxEmulator, ConnectionRegistry& registry) {
    // The id is taken from the hello payload's unread bytes, and the same id keys the registry's
    // close function.
    auto controllerId = controllerIdOf(hello.data.unread());
    auto connection = TcpPhoneConnection::create(controllerId, std::move(socket), std::move(input),
                                                 std::move(output), dispatchers, std::move(xboxEmulator),
                                                 registry.closeFunction(controllerId));
    // Registered before its loop starts: however the loop ends, its end removes the entry.
    registry.add(connection);
    auto reading = connection->start();
    co_await std::move(reading);
}
