#include "desktop/network/ConnectionManager.hpp"

#include <chrono>
#include <optional>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "CommonLibraries/networking/SocketExceptions.hpp"
#include "common/core/connection/ConnectionMessageBuilder.hpp"
#include "common/core/connection/ReadMessage.hpp"
#include "common/core/connection/ServerType.hpp"
#include "desktop/connection/ConnectionErrors.hpp"
#include "desktop/connection/ControllerId.hpp"
#include "desktop/network/RetryPause.hpp"
#include "desktop/network/UdpPhoneConnection.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/ErrorLine.hpp"
#include "runtime/Errors.hpp"

using boost::asio::ip::address_v4;
using com::kestrova::common::core::connection::ConnectionMessageBuilder;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::readMessage;
using com::kestrova::common::core::connection::ReceivedMessageWithData;
using com::kestrova::common::core::connection::SequenceNumbers;
using com::kestrova::common::core::connection::writeServerTypeCode;

namespace {

/// A handshake that waits for its hello; touched on the handshake's strand only.
struct HelloWatch {
    explicit HelloWatch(runtime::TcpSocket socket) : socket(std::move(socket)) {}

    void closeIfWaiting() {
        if (!waiting) return;
        closed = true;
        socket.close();
    }

    runtime::TcpSocket socket;
    bool waiting = true;
    bool closed = false;
};

constexpr std::string_view portKey = "connectionport";
constexpr int listenBacklog = 50;
/// A restart right after phones hung up keeps its port. No port reuse: on
/// this system it would let another socket listen on the same port and
/// take a share of the phones.
constexpr runtime::SocketOptions listenerOptions{.reuseAddress = true};
/// How many ports of the system's choosing are tried before the probe's error is passed on.
constexpr int systemChoiceAttempts = 8;
constexpr auto acceptRetryPause = std::chrono::milliseconds(100);
/// The phone's hello carries at least these many id bytes; later ones are ignored.
constexpr std::size_t idByteCount = 8;

/// 0, and anything that is no port number, means that no port has been chosen yet.
std::uint16_t storedPort(std::int32_t saved) {
    return saved >= 1 && saved <= 65535 ? static_cast<std::uint16_t>(saved) : 0;
}

}  // namespace

ConnectionManager::ConnectionManager(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers,
                                     runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator,
                                     com::marvolde::common::settings::Settings& settings, HandshakeLimits limits)
    : route_(std::make_shared<Route>(dispatchers, selector, std::move(xboxEmulator), limits)),
      listener_(bindListener(storedPort(settings.getInt(portKey, 0)))),
      port_(listener_.localPort()) {
    settings.edit([this](com::marvolde::common::settings::Settings::Editor& editor) { editor.putInt(portKey, port_); });
    route_->xboxEmulator->setConnections(route_->registry.connections());
}

runtime::TcpListener ConnectionManager::bindListener(std::uint16_t saved) {
    try {
        return checkPort(saved);
    } catch (...) {
        if (!com::marvolde::common::networking::isSocketException(std::current_exception())) throw;
    }
    return systemChosenPort();
}

runtime::TcpListener ConnectionManager::systemChosenPort() {
    for (int attempt = 1;; ++attempt) {
        try {
            return checkPort(0);
        } catch (...) {
            // The system picks the number for UDP only; another pick may be free for TCP too.
            const auto error = std::current_exception();
            if (attempt == systemChoiceAttempts || !com::marvolde::common::networking::isSocketException(error)) throw;
        }
    }
}

runtime::TcpListener ConnectionManager::checkPort(std::uint16_t port) {
    auto probe = route_->selector.bindUdp({address_v4::any(), port});
    const auto bound = probe.localPort();
    probe.close();
    // The listener is TCP: a number free for UDP may be held for TCP by
    // another socket. Kept bound, the number stays ours until `start` listens.
    return route_->selector.bindTcp({address_v4::any(), bound}, listenerOptions);
}

void ConnectionManager::addConnection(std::shared_ptr<PhoneConnection> connection) {
    route_->registry.add(std::move(connection));
}

runtime::Task<void> ConnectionManager::endConnections() {
    auto route = route_;
    co_await route->registry.endConnections();
}

runtime::Task<void> ConnectionManager::start() { return acceptLoop(route_, listener_); }

runtime::Task<void> ConnectionManager::acceptLoop(std::shared_ptr<Route> route, runtime::TcpListener listener) {
    RetryPause pause(acceptRetryPause);
    std::exception_ptr failure;
    try {
        listener.listen(listenBacklog);
    } catch (...) {
        failure = std::current_exception();
    }
    while (!failure) {
        try {
            const auto wait = pause.beforeNextTry();
            if (wait > RetryPause::Duration::zero()) co_await runtime::delay(wait);
            auto socket = co_await listener.accept();
            pause.succeeded();
            route->scope->launch(handshake(route, std::move(socket)));
            // The others that wait in the listen queue, without a wait each.
            while (auto next = listener.tryAccept()) route->scope->launch(handshake(route, std::move(*next)));
        } catch (...) {
            auto error = std::current_exception();
            if (isExpectedConnectionError(error)) {
                pause.failed();
            } else {
                failure = error;
            }
        }
    }
    boost::system::error_code closeError;
    listener.close(closeError);
    if (closeError) {
        auto closeFailure = std::make_exception_ptr(boost::system::system_error(closeError));
        if (!runtime::addSuppressed(failure, closeFailure)) {
            // An error of another kind cannot carry it; it is told here instead of being lost.
            runtime::printErrorLine("Closing the listener failed as well: " + runtime::describe(closeFailure));
        }
    }
    std::rethrow_exception(failure);
}

// Optimised, g++ 12 follows this coroutine's frame into Asio's frame allocator
// (aligned_alloc) and its class-specific delete (which frees it with free) and
// takes them for a mismatched pair; they are Asio's own matched pair.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
runtime::Task<void> ConnectionManager::handshake(std::shared_ptr<Route> route, runtime::TcpSocket socket) {
    auto input = socket.openReadStream();
    auto output = socket.openWriteStream();
    std::optional<ReceivedMessageWithData> hello;
    std::optional<UdpPhoneConnection::UdpSocket> udpSocket;
    std::uint16_t udpPort = 0;
    std::string controllerId;
    std::exception_ptr failure;

    // Until the hello arrives, the deadline or a newer waiting handshake may close the socket.
    const runtime::Executor strand = co_await boost::asio::this_coro::executor;
    auto watch = std::make_shared<HelloWatch>(socket);
    auto closeWaiting = [strand, watch] { boost::asio::post(strand, [watch] { watch->closeIfWaiting(); }); };
    const auto ticket = route->pending.enter(closeWaiting);
    boost::asio::steady_timer deadline(strand, route->limits.helloDeadline);
    deadline.async_wait([closeWaiting](const boost::system::error_code& error) {
        if (!error) closeWaiting();
    });
    try {
        auto readingHello = readMessage(input, SequenceNumbers::with);
        auto received = co_await std::move(readingHello);
        hello.emplace(std::move(received));
    } catch (...) {
        failure = std::current_exception();
    }
    watch->waiting = false;
    deadline.cancel();
    route->pending.leave(ticket);

    try {
        if (failure) std::rethrow_exception(failure);
        if (hello->message.type != MessageType::hello) throw runtime::IllegalStateException("Check failed.");
        udpSocket.emplace(UdpPhoneConnection::openUdpSocket(route->selector));
        udpPort = udpSocket->localPort();
        auto idBytes = hello->data.readBytes(idByteCount);
        controllerId = controllerIdOf(idBytes.unread());
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever ended the handshake, it leaves no descriptor behind.
        if (udpSocket) udpSocket->close();
        socket.close();
        // A peer closed for waiting too long is no failure of ours.
        if (watch->closed) co_return;
        std::rethrow_exception(failure);
    }

    auto closeFunction = route->registry.closeFunction(controllerId);
    auto connection = UdpPhoneConnection::create(controllerId, std::move(*udpSocket), socket, std::move(input),
                                                 std::move(output), route->dispatchers, route->xboxEmulator,
                                                 std::move(closeFunction));
    // Registered before its loops start, so that their end always finds the
    // entry to remove; and before the reply leaves, as the phone may send its
    // first state right after reading it.
    route->registry.add(connection);
    connection->start();

    runtime::ByteBuffer reply;
    reply.writeShortLittleEndian(udpPort);
    writeServerTypeCode(reply, hello->message);
    ConnectionMessageBuilder builder(SequenceNumbers::without);
    auto frame = builder.serializeMessage(MessageType::hello, reply);
    auto sending = connection->sendReply(std::move(frame));
    co_await std::move(sending);
}
#pragma GCC diagnostic pop
