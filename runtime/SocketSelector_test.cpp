#include "runtime/SocketSelector.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <boost/asio/ip/address_v4.hpp>

namespace runtime {
namespace {

namespace ip = boost::asio::ip;

/// Whether a plain socket, without address or port reuse, can bind `port` on loopback.
bool portIsFree(std::uint16_t port) {
    boost::asio::io_context context;
    ip::tcp::acceptor acceptor(context, ip::tcp::v4());
    boost::system::error_code error;
    acceptor.bind({ip::address_v4::loopback(), port}, error);
    return !error;
}

// A socket closed while the selector thread polls it in epoll_wait would live on
// in the kernel until that thread next returns to user space: a listener
// then keeps its port and takes connections no one accepts. Opening a socket
// wakes the selector (a new socket polls as hung up), which makes that
// window common.
TEST(SocketSelectorTest, AClosedListenerLeavesNothingOnItsPortWhileTheSelectorWaits) {
    SocketSelector selector;
    for (const bool closedByCall : {true, false}) {  // else by its last copy going
        for (int round = 0; round < 3000; ++round) {
            std::optional<TcpListener> listener = selector.listenTcp({ip::address_v4::loopback(), 0}, 1);
            const auto port = listener->localPort();
            if (closedByCall) listener->close();
            listener.reset();
            ASSERT_TRUE(portIsFree(port)) << (closedByCall ? "closed" : "dropped") << ", round " << round;
        }
    }
}

}  // namespace
}  // namespace runtime
