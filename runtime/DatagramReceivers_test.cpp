/*
 * Sends real loopback UDP traffic through two receive threads and checks it. An Asio socket sends,
 * and a `RecordingHandler` records each call under its mutex. Each test waits on the handler's
 * condition variable for the datagrams or stop it expects. `portIsFree` detects a closed socket by
 * binding its port again.
 */
#include "runtime/DatagramReceivers.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/system/system_error.hpp>

namespace runtime {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;

/// Keeps what it is handed; fails on a datagram whose first byte is `failOn`.
class RecordingHandler final : public DatagramHandler {
public:
    // -1 never equals a byte, so by default no datagram fails.
    explicit RecordingHandler(int failOn = -1) : failOn_(failOn) {}

    void onDatagram(std::span<const std::uint8_t> datagram, const udp::endpoint& sender) override {
        // Throws before recording, so the failing datagram is never kept.
        if (!datagram.empty() && datagram[0] == failOn_) throw std::runtime_error("bad datagram");
        std::lock_guard lock(mutex_);
        datagrams_.emplace_back(datagram.begin(), datagram.end());
        senders_.push_back(sender);
        // Thread ids let tests check that every call ran on one thread other than the test's.
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
    }

    void onStopped(std::exception_ptr reason) noexcept override {
        std::lock_guard lock(mutex_);
        stops_.push_back(reason);
        changed_.notify_all();
    }

    /// Waits, boundedly, until `condition` holds; checks it under the lock.
    bool waitFor(const std::function<bool(const RecordingHandler&)>& condition) {
        std::unique_lock lock(mutex_);
        // Gives up after ten seconds and returns false, so a lost datagram fails the test instead
        // of hanging it.
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return condition(*this); });
    }

    std::vector<Bytes> datagrams_;
    std::vector<udp::endpoint> senders_;
    std::vector<std::thread::id> threads_;
    std::vector<std::exception_ptr> stops_;

private:
    const int failOn_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

bool abortedByClose(const std::exception_ptr& reason) {
    try {
        // Rethrowing lets the catch clauses tell Asio's aborted code, which `close` sends, from
        // any other error.
        std::rethrow_exception(reason);
    } catch (const boost::system::system_error& error) {
        return error.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

class DatagramReceiversTest : public ::testing::Test {
protected:
    DatagramSocket bindLoopback() { return receivers.bind({address_v4::loopback(), 0}); }

    void send(const Bytes& datagram, std::uint16_t port) {
        sender.send_to(boost::asio::buffer(datagram), udp::endpoint(address_v4::loopback(), port));
    }

    /// Whether the port is free again, that is whether the socket was closed.
    bool portIsFree(std::uint16_t port) {
        try {
            // The socket bound here is a temporary, so it closes at once and leaves the port free
            // for later checks.
            receivers.bind({address_v4::loopback(), port});
            return true;
        } catch (const boost::system::system_error&) {
            return false;
        }
    }

    // Two threads, so the spreading test can see two distinct receive threads.
    DatagramReceivers receivers{2};
    boost::asio::io_context context;
    // Bound to an ephemeral loopback port, which the tests compare with each datagram's sender.
    udp::socket sender{context, udp::endpoint(address_v4::loopback(), 0)};
};

TEST_F(DatagramReceiversTest, DatagramsArriveInOrderOnOneThreadCutToTheirFirstBytes) {
    auto socket = bindLoopback();
    // Waiting before receiving starts, and more than two system calls take.
    constexpr int count = 130;
    // Each datagram's first byte is its index, so their order can be checked.
    for (int i = 0; i < count; ++i) send(Bytes{static_cast<std::uint8_t>(i), 1, 2}, socket.localPort());
    // 200 bytes exceed the 64-byte slot, so only 64 arrive.
    send(Bytes(200, 0xAB), socket.localPort());

    auto handler = std::make_shared<RecordingHandler>();
    socket.receive(handler);
    ASSERT_TRUE(handler->waitFor([](const auto& h) { return h.datagrams_.size() == count + 1; }));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(handler->datagrams_[static_cast<std::size_t>(i)], (Bytes{static_cast<std::uint8_t>(i), 1, 2}));
    }
    EXPECT_EQ(handler->datagrams_.back(), Bytes(64, 0xAB));
    EXPECT_EQ(handler->senders_.front(), sender.local_endpoint());
    // Handler calls run on a receive thread, never on the test's own.
    EXPECT_NE(handler->threads_.front(), std::this_thread::get_id());
    EXPECT_TRUE(std::all_of(handler->threads_.begin(), handler->threads_.end(),
                            [&](auto id) { return id == handler->threads_.front(); }));
    EXPECT_TRUE(handler->stops_.empty());
}

TEST_F(DatagramReceiversTest, ClosingStopsReceivingOnceAndFreesThePort) {
    auto socket = bindLoopback();
    const auto port = socket.localPort();
    auto handler = std::make_shared<RecordingHandler>();
    socket.receive(handler);
    send(Bytes{1}, port);
    ASSERT_TRUE(handler->waitFor([](const auto& h) { return h.datagrams_.size() == 1; }));

    socket.close();
    // The second close finds the state closed and does nothing, so the stop count below stays one.
    socket.close();
    ASSERT_TRUE(handler->waitFor([](const auto& h) { return !h.stops_.empty(); }));
    EXPECT_TRUE(abortedByClose(handler->stops_.front()));
    // The stop closes the descriptor before calling `onStopped`, so once the wait above sees the
    // stop, the port is free.
    EXPECT_TRUE(portIsFree(port));
    EXPECT_EQ(handler->stops_.size(), 1u);
}

TEST_F(DatagramReceiversTest, ASocketClosedBeforeItReceivesStopsItsHandlerAtOnce) {
    auto socket = bindLoopback();
    const auto port = socket.localPort();
    // Closed while still bound, so the descriptor goes at once on this thread.
    socket.close();
    EXPECT_TRUE(portIsFree(port));
    auto handler = std::make_shared<RecordingHandler>();
    socket.receive(handler);
    // No wait is needed: the stop runs inside `receive` because the state is no longer bound.
    ASSERT_EQ(handler->stops_.size(), 1u);
    EXPECT_TRUE(abortedByClose(handler->stops_.front()));
}

TEST_F(DatagramReceiversTest, AHandlerErrorStopsReceivingAndClosesTheSocket) {
    auto socket = bindLoopback();
    const auto port = socket.localPort();
    send(Bytes{1}, port);
    send(Bytes{0xEE}, port);
    send(Bytes{2}, port);  // after the failure: never handed on
    auto handler = std::make_shared<RecordingHandler>(0xEE);
    socket.receive(handler);
    ASSERT_TRUE(handler->waitFor([](const auto& h) { return !h.stops_.empty(); }));
    // The stop reason is the handler's own exception, not operation_aborted.
    EXPECT_THROW(std::rethrow_exception(handler->stops_.front()), std::runtime_error);
    EXPECT_EQ(handler->datagrams_, std::vector<Bytes>{Bytes{1}});
    // The handler's exception closed the socket without any call to `close`.
    EXPECT_TRUE(portIsFree(port));
    socket.close();  // after the end: changes nothing
    EXPECT_EQ(handler->stops_.size(), 1u);
}

TEST_F(DatagramReceiversTest, SocketsAreSpreadOverTheReceiveThreads) {
    auto first = bindLoopback();
    auto second = bindLoopback();
    auto firstHandler = std::make_shared<RecordingHandler>();
    auto secondHandler = std::make_shared<RecordingHandler>();
    first.receive(firstHandler);
    // Each receive picks the thread with the fewest sockets and counts itself there at once, so
    // the second socket lands on the other thread.
    second.receive(secondHandler);
    send(Bytes{1}, first.localPort());
    send(Bytes{2}, second.localPort());
    ASSERT_TRUE(firstHandler->waitFor([](const auto& h) { return h.datagrams_.size() == 1; }));
    ASSERT_TRUE(secondHandler->waitFor([](const auto& h) { return h.datagrams_.size() == 1; }));
    EXPECT_NE(firstHandler->threads_.front(), secondHandler->threads_.front());
}

}  // namespace
}  // namespace runtime
