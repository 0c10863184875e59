#pragma once
/// The end of the hello exchange on a USB route, the same for the Android and
/// iPhone routes: the reply, then the phone's connection in the registry.
///
///   auto hello = co_await readMessage(input, SequenceNumbers::with);
///   co_await answerHello(hello, socket, output);          // "Check failed." for a first frame that is no hello
///   co_await runPhoneConnection(std::move(hello), socket, std::move(input), std::move(output),
///                               dispatchers, emulator, registry);   // until the connection ends
///
/// The reply is a hello frame with sequence number 0 that carries the
/// platform code when the phone's versions are both above 0 (1.3 is answered
/// with 08 00 01 03 00 00 00 01, 1.0 with 07 00 01 03 00 00 00).
/// Thread-safety: each call serves one socket, in the caller's task.

#include <memory>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "common/core/connection/ReceivedMessageWithData.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"

/// Checks that `hello` is a hello and writes and flushes the reply. Any
/// failure closes the socket before it is passed on.
runtime::Task<void> answerHello(const com::kestrova::common::core::connection::ReceivedMessageWithData& hello,
                                const runtime::TcpSocket& socket, runtime::ByteWriteStream& output);

/// Registers a `TcpPhoneConnection` under the controller id of all of the
/// hello's payload bytes and reads its frames until the connection ends; by
/// then the socket is closed and the entry gone. `registry` must outlive the call.
runtime::Task<void> runPhoneConnection(com::kestrova::common::core::connection::ReceivedMessageWithData hello,
                                       runtime::TcpSocket socket, runtime::ByteReadStream input,
                                       runtime::ByteWriteStream output,
                                       com::marvolde::common::utils::AppCoroutineDispatchers dispatchers,
                                       std::shared_ptr<XboxEmulator> xboxEmulator, ConnectionRegistry& registry);
