/*
 * Wraps Asio sockets and acceptors made on the selector's io_context so each is shared, closed
 * through closeUnwatched and counted in LiveWork while any copy lives. Construction passes through
 * made(), which closes a half-built socket when configuring or binding throws, then counted(),
 * whose deleter closes, deletes and uncounts. Waits use asTuple and turn an error into
 * raiseWaitError. The selector's destructor checks LiveWork first, then drops the work guard,
 * stops the context and joins its thread.
 */
#include "runtime/SocketSelector.hpp"

#include <sys/socket.h>

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/error.hpp>

#include "runtime/AsioByteStreams.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/detail/CloseUnwatched.hpp"
#include "runtime/detail/LiveWork.hpp"

namespace runtime {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

namespace {

// Called before bind by both makers, since reuse options only affect a later bind.
template <typename Socket>
void configure(Socket& socket, SocketOptions options) {
    if (options.reuseAddress) socket.set_option(asio::socket_base::reuse_address(true));
    if (options.reusePort) socket.set_option(ReusePort(true));
}

// A socket being made, closed out of the selector's watch when making it fails.
template <typename Socket, typename Steps>
Socket made(Socket socket, Steps steps) {
    try {
        steps(socket);
    } catch (...) {
        boost::system::error_code ignored;
        detail::closeUnwatched(socket, ignored);
        // Rethrows the original failure; the close's own error is dropped.
        throw;
    }
    return socket;
}

// Shares the socket and counts it as open on its selector until the last copy goes.
template <typename Socket>
std::shared_ptr<Socket> counted(Socket socket) {
    // The deleter holds this reference, so the context must outlive every copy of the socket.
    auto& live = detail::LiveWork::of(socket.get_executor());
    ++live.sockets;
    return std::shared_ptr<Socket>(new Socket(std::move(socket)), [&live](Socket* socket) {
        boost::system::error_code ignored;
        detail::closeUnwatched(*socket, ignored);
        delete socket;
        // Uncounted only after close and delete, so a count of zero means every counted descriptor
        // is closed.
        --live.sockets;
    });
}

}  // namespace

TcpSocket::TcpSocket(tcp::socket socket, tcp::endpoint remote, tcp::endpoint local)
    : socket_(counted(std::move(socket))), remote_(remote), local_(local) {}

ByteReadStream TcpSocket::openReadStream() const {
    return ByteReadStream(std::make_shared<AsioByteSource<tcp::socket>>(socket_));
}

ByteWriteStream TcpSocket::openWriteStream() const {
    return ByteWriteStream(std::make_shared<AsioByteSink<tcp::socket>>(socket_));
}

// Closes the shared socket for every copy, yet the object and its count stay until the last copy
// goes.
void TcpSocket::close() const {
    boost::system::error_code ignored;
    detail::closeUnwatched(*socket_, ignored);
}

TcpListener::TcpListener(tcp::acceptor acceptor) : acceptor_(counted(std::move(acceptor))) {}

Task<TcpSocket> TcpListener::accept() {
    auto [error, socket] = co_await acceptor_->async_accept(asTuple);
    if (error) co_await raiseWaitError(error);
    boost::system::error_code ignored;
    // Endpoint errors are ignored: a peer already gone leaves a default endpoint instead of
    // failing the accept.
    auto remote = socket.remote_endpoint(ignored);
    auto local = socket.local_endpoint(ignored);
    co_return TcpSocket(std::move(socket), remote, local);
}

std::optional<TcpSocket> TcpListener::tryAccept() {
    acceptor_->non_blocking(true);  // a plain accept returns at once; `accept` works as before
    boost::system::error_code error;
    auto socket = acceptor_->accept(error);
    // Both codes are checked because the platform may report an empty queue as either.
    if (error == asio::error::would_block || error == asio::error::try_again) return std::nullopt;
    // Thrown directly, as no task waits here.
    if (error) throw boost::system::system_error(error);
    boost::system::error_code ignored;
    auto remote = socket.remote_endpoint(ignored);
    auto local = socket.local_endpoint(ignored);
    return TcpSocket(std::move(socket), remote, local);
}

void TcpListener::listen(int backlog) { acceptor_->listen(backlog); }

std::uint16_t TcpListener::localPort() const { return acceptor_->local_endpoint().port(); }

void TcpListener::close() {
    boost::system::error_code ignored;
    close(ignored);
}

void TcpListener::close(boost::system::error_code& error) { detail::closeUnwatched(*acceptor_, error); }

UdpSocket::UdpSocket(udp::socket socket) : socket_(counted(std::move(socket))) {}

Task<std::size_t> UdpSocket::receive(std::span<std::uint8_t> target, udp::endpoint& sender) {
    // The completion writes sender, so the caller's endpoint must outlive the await.
    auto [error, count] = co_await socket_->async_receive_from(asio::buffer(target), sender, asTuple);
    if (error) co_await raiseWaitError(error);
    co_return count;
}

Task<void> UdpSocket::sendTo(std::span<const std::uint8_t> datagram, const udp::endpoint& target) {
    auto [error, count] = co_await socket_->async_send_to(asio::buffer(datagram), target, asTuple);
    if (error) co_await raiseWaitError(error);
}

std::uint16_t UdpSocket::localPort() const { return socket_->local_endpoint().port(); }

void UdpSocket::close() {
    boost::system::error_code ignored;
    detail::closeUnwatched(*socket_, ignored);
}

SocketSelector::SocketSelector(std::size_t receiveThreads)
    : work_(context_.get_executor()), thread_([this] { context_.run(); }), receivers_(receiveThreads) {}

SocketSelector::~SocketSelector() {
    // Checked before shutdown, while the counts still reflect open sockets and running tasks.
    detail::LiveWork::of(context_).expectIdle("Socket selector");
    work_.reset();
    // stop() makes run() return even with handlers left, so the join does not wait for them.
    context_.stop();
    thread_.join();
}

TcpListener SocketSelector::bindTcp(const tcp::endpoint& endpoint, SocketOptions options) {
    // Opened for the endpoint's protocol, so an IPv6 endpoint gets an IPv6 acceptor.
    return TcpListener(made(tcp::acceptor(context_, endpoint.protocol()), [&](tcp::acceptor& acceptor) {
        configure(acceptor, options);
        acceptor.bind(endpoint);
    }));
}

TcpListener SocketSelector::listenTcp(const tcp::endpoint& endpoint, int backlog, SocketOptions options) {
    auto listener = bindTcp(endpoint, options);
    // A listen failure throws and destroys the listener, whose deleter closes the bound port.
    listener.listen(backlog);
    return listener;
}

Task<TcpSocket> SocketSelector::connectTcp(const tcp::endpoint& endpoint) {
    // Not counted until wrapped in TcpSocket, so a failed connect must close it here by hand.
    tcp::socket socket(context_);
    auto [error] = co_await socket.async_connect(endpoint, asTuple);
    if (error) {
        boost::system::error_code ignored;
        detail::closeUnwatched(socket, ignored);
        co_await raiseWaitError(error);
    }
    boost::system::error_code ignored;
    auto local = socket.local_endpoint(ignored);
    // The remote endpoint is the one dialled, not read back from the socket.
    co_return TcpSocket(std::move(socket), endpoint, local);
}

UdpSocket SocketSelector::bindUdp(const udp::endpoint& endpoint, SocketOptions options) {
    return UdpSocket(made(udp::socket(context_, endpoint.protocol()), [&](udp::socket& socket) {
        configure(socket, options);
        socket.bind(endpoint);
    }));
}

TcpSocket SocketSelector::wrapTcp(int descriptor, const tcp::endpoint& remote, const tcp::endpoint& local) {
    tcp::socket socket(context_);
    // Takes over the descriptor with the remote's protocol; the endpoints given are stored without
    // being checked against it.
    socket.assign(remote.protocol(), descriptor);
    return TcpSocket(std::move(socket), remote, local);
}

}  // namespace runtime
