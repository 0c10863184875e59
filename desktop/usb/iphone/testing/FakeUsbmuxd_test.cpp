// The fake daemon driven by the real libusbmuxd: what the library makes of
// its messages is what the route will see.
#include "desktop/usb/iphone/testing/FakeUsbmuxd.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <usbmuxd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "desktop/testing/Eventually.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

/// Every event the library delivers, copied out of the callback.
class EventLog {
public:
    // Static so it can be passed as a plain function pointer, with the EventLog as userData. The
    // event is copied, and the lock is taken because it may run on another thread than the test.
    static void callback(const usbmuxd_event_t* event, void* userData) {
        auto* log = static_cast<EventLog*>(userData);
        std::lock_guard lock(log->mutex_);
        log->events_.push_back(*event);
    }

    std::vector<usbmuxd_event_t> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Polls until at least count events are logged; false if eventually gives up.
    bool waitForCount(std::size_t count) const {
        return eventually([&] { return events().size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<usbmuxd_event_t> events_;
};

class FakeUsbmuxdTest : public testing::Test {
protected:
    // The daemon is up before the library first connects: it never retries TCP.
    FakeUsbmuxdTest() { setenv("USBMUXD_SOCKET_ADDRESS", daemon.socketAddress().c_str(), 1); }

    // Returns only once the library's Listen has reached the daemon, so later attaches arrive as
    // broadcasts to a live subscription.
    void subscribe() {
        ASSERT_EQ(usbmuxd_events_subscribe(&context, &EventLog::callback, &log), 0);
        ASSERT_TRUE(eventually([&] { return daemon.listenerCount() == 1; }));
    }

    // Clearing context makes the destructor's call do nothing after a test has already
    // unsubscribed.
    void unsubscribe() {
        if (context == nullptr) return;
        usbmuxd_events_unsubscribe(context);
        context = nullptr;
    }

    ~FakeUsbmuxdTest() override { unsubscribe(); }

    FakeUsbmuxd daemon;
    EventLog log;
    usbmuxd_subscription_context_t context = nullptr;
};

// Copies the fixed-size udid field into a string for comparison.
std::string udidOf(const usbmuxd_event_t& event) { return event.device.udid; }

TEST_F(FakeUsbmuxdTest, DevicesAttachedBeforeAndAfterListeningArriveAsAddEventsWithTheirRecords) {
    daemon.attach(FakeUsbmuxd::usbDevice(7, "usb-udid", std::nullopt));
    subscribe();
    // Port 5555 is 0x15B3, the two port bytes checked in v4Start.
    const tcp::endpoint v4(asio::ip::make_address_v4("192.0.2.10"), 5555);
    const tcp::endpoint v6(asio::ip::make_address_v6("2001:db8::1"), 5555);
    daemon.attach(FakeUsbmuxd::networkDevice(8, "net-v4", FakeUsbmuxd::bsdAddress(v4)));
    daemon.attach(FakeUsbmuxd::networkDevice(9, "net-v6", FakeUsbmuxd::bsdAddress(v6)));
    ASSERT_TRUE(log.waitForCount(3));

    const auto events = log.events();
    EXPECT_EQ(events[0].event, UE_DEVICE_ADD);
    EXPECT_EQ(events[0].device.handle, 7u);
    EXPECT_EQ(udidOf(events[0]), "usb-udid");
    EXPECT_EQ(events[0].device.conn_type, CONNECTION_TYPE_USB);

    EXPECT_EQ(udidOf(events[1]), "net-v4");
    EXPECT_EQ(events[1].device.conn_type, CONNECTION_TYPE_NETWORK);
    // Length 16, family 2, port 5555 as 0x15 0xB3, then 192.0.2.10.
    const std::array<std::uint8_t, 8> v4Start{16, 2, 0x15, 0xB3, 192, 0, 2, 10};
    EXPECT_EQ(std::memcmp(events[1].device.conn_data, v4Start.data(), v4Start.size()), 0);

    EXPECT_EQ(events[2].device.handle, 9u);
    // Family byte 30; the address starts at offset 8, after length, family, port and four
    // flow-info bytes.
    EXPECT_EQ(static_cast<std::uint8_t>(events[2].device.conn_data[1]), 30);
    const auto v6Bytes = v6.address().to_v6().to_bytes();
    EXPECT_EQ(std::memcmp(events[2].device.conn_data + 8, v6Bytes.data(), v6Bytes.size()), 0);
}

TEST_F(FakeUsbmuxdTest, DetachGivesARemovePairingGivesCodeThreeAndUnsubscribingRemovesTheRest) {
    subscribe();
    daemon.attach(FakeUsbmuxd::usbDevice(1, "first", std::nullopt));
    daemon.attach(FakeUsbmuxd::usbDevice(2, "second", std::nullopt));
    daemon.detach(1);
    daemon.pair(2);
    // Four events come from the daemon; the fifth, the remove of "second", comes from
    // unsubscribing.
    ASSERT_TRUE(log.waitForCount(4));
    unsubscribe();

    std::vector<std::pair<int, std::string>> seen;
    for (const auto& event : log.events()) seen.emplace_back(event.event, udidOf(event));
    const std::vector<std::pair<int, std::string>> expected{{UE_DEVICE_ADD, "first"},
                                                            {UE_DEVICE_ADD, "second"},
                                                            {UE_DEVICE_REMOVE, "first"},
                                                            {UE_DEVICE_PAIRED, "second"},
                                                            {UE_DEVICE_REMOVE, "second"}};
    // A remove may come twice (the library races itself on unsubscribe).
    ASSERT_GE(seen.size(), expected.size());
    // Only the first five are compared, so a repeated remove after them does not fail the test.
    EXPECT_EQ(std::vector(seen.begin(), seen.begin() + 5), expected);
}

// The library does not end the process: it drops the device and its link, so
// that the devices it knew are removed, and listens again at once.
TEST_F(FakeUsbmuxdTest, AnUnknownConnectionTypeIsNeverDeliveredAndTheOtherDevicesComeAndGo) {
    daemon.attach(FakeUsbmuxd::usbDevice(1, "known", std::nullopt));
    testing::internal::CaptureStderr();
    subscribe();
    // Sent with ConnectionType "Bluetooth"; stderr is captured so the library's report of it can
    // be checked.
    daemon.attach({2, "odd", FakeUsbmuxd::Device::Connection::unknown, {}, std::nullopt});
    // Three adds: "known" at subscribe, then "known" again once the library listens anew after
    // dropping the link.
    const bool cameAgain = eventually([&] {
        const auto events = log.events();
        return std::count_if(events.begin(), events.end(), [](const auto& event) {
                   return event.event == UE_DEVICE_ADD;
               }) >= 3;
    });
    daemon.detach(2);
    // The library leaks what it holds when unsubscribed in the middle of a
    // listen: wait until a listen made after the detach has been delivered.
    const bool settled = eventually([&] {
        const auto events = log.events();
        const auto adds = std::count_if(events.begin(), events.end(), [](const auto& event) {
            return event.event == UE_DEVICE_ADD;
        });
        const auto before = daemon.listensBeforeLastDetach();
        const auto listens = daemon.listensReceived();
        // Settled when a Listen came after the detach and each Listen so far has produced exactly
        // one add of "known".
        return before && listens > *before && static_cast<std::size_t>(adds) == listens;
    });
    unsubscribe();
    const auto reported = testing::internal::GetCapturedStderr();

    // Asserted only after unsubscribing and ending the stderr capture, so a failure leaves neither
    // running.
    ASSERT_TRUE(cameAgain);
    ASSERT_TRUE(settled);
    const auto events = log.events();
    for (const auto& event : events) EXPECT_EQ(udidOf(event), "known");
    EXPECT_EQ(events[0].event, UE_DEVICE_ADD);
    EXPECT_EQ(events[1].event, UE_DEVICE_REMOVE);
    EXPECT_EQ(events[2].event, UE_DEVICE_ADD);
    EXPECT_NE(reported.find("Unexpected ConnectionType 'Bluetooth'"), std::string::npos);
}

TEST_F(FakeUsbmuxdTest, ConnectIsRelayedToThePhoneServerAndCarriesThePortInNetworkOrder) {
    asio::io_context io;
    tcp::acceptor phoneServer(io, {asio::ip::address_v4::loopback(), 0});
    daemon.attach(FakeUsbmuxd::usbDevice(3, "tunnelled", phoneServer.local_endpoint()));
    subscribe();
    ASSERT_TRUE(log.waitForCount(1));

    // 64384 is 0xFB80; byte-swapped into network order and read as a little-endian integer it is
    // 0x80FB, the 33019 checked below.
    const int descriptor = usbmuxd_connect(3, 64384);
    ASSERT_GE(descriptor, 0);
    // The library returns a non-blocking descriptor, hence the poll before recv.
    EXPECT_NE(fcntl(descriptor, F_GETFL) & O_NONBLOCK, 0);
    // Blocks until the daemon connects to the phone server for this tunnel.
    auto phone = phoneServer.accept();

    const std::string hello = "hello";
    ASSERT_EQ(::send(descriptor, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    std::string received(hello.size(), '\0');
    asio::read(phone, asio::buffer(received));
    EXPECT_EQ(received, hello);

    asio::write(phone, asio::buffer(std::string("back")));
    pollfd readable{descriptor, POLLIN, 0};
    // Waits up to ten seconds for the relayed reply.
    ASSERT_EQ(::poll(&readable, 1, 10000), 1);
    std::array<char, 4> reply{};
    ASSERT_EQ(::recv(descriptor, reply.data(), reply.size(), 0), 4);
    EXPECT_EQ(std::string(reply.data(), reply.size()), "back");
    ::close(descriptor);

    const auto connects = daemon.connectRequests();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].deviceId, 3u);
    EXPECT_EQ(connects[0].portNumber, 33019u);
    // The tunnel closes once the descriptor is closed and the daemon's pump reads end of stream.
    EXPECT_TRUE(eventually([&] { return daemon.openTunnelCount() == 0; }));
}

TEST_F(FakeUsbmuxdTest, ConnectWithoutAPhoneServerOrToAnUnknownDeviceGivesNoDescriptor) {
    // usbmuxd_connect opens its own connection, so no subscription is needed. Device 4 has no
    // phone endpoint and 99 is unknown, yet both requests are recorded.
    daemon.attach(FakeUsbmuxd::usbDevice(4, "silent", std::nullopt));
    EXPECT_LT(usbmuxd_connect(4, 64384), 0);
    EXPECT_LT(usbmuxd_connect(99, 64384), 0);
    EXPECT_EQ(daemon.connectRequests().size(), 2u);
}

}  // namespace
