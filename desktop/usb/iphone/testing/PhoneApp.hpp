#pragma once
/// The phone app's end of the iPhone route for tests: it listens where the
/// route connects (a phone server behind a usbmuxd tunnel, or port 64384 of a
/// network device on loopback), accepts and greets.
///
///   auto app = PhoneApp::listen({address_v4::loopback(), 0});
///   daemon.attach(FakeUsbmuxd::usbDevice(1, "udid", app->endpoint()));
///   ASSERT_TRUE(app->accept());
///   auto reply = app->hello(idBytes, {1, 3});  // 08 00 01 03 00 00 00 01
///
/// Every wait is bounded. Thread-safety: one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "desktop/testing/PhoneSimulator.hpp"

class PhoneApp {
public:
    /// Listens at `at`, waiting up to `limit` while another listener holds it
    /// (tests in other processes share the fixed phone port).
    static std::unique_ptr<PhoneApp> listen(const boost::asio::ip::tcp::endpoint& at,
                                            std::chrono::milliseconds limit = std::chrono::seconds(60));

    boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

    /// Waits up to `limit` for the route to connect; false when it did not.
    bool accept(std::chrono::milliseconds limit = std::chrono::seconds(10));
    /// Sends a hello (sequence number 0) and returns the reply frame, or nothing when none came.
    std::vector<std::uint8_t> hello(std::span<const std::uint8_t> idBytes, PhoneProtocolVersion version = {});
    /// Sends raw bytes on the connection.
    void send(std::span<const std::uint8_t> bytes);
    /// True when the route closes the connection within `limit`; what it sends meanwhile is dropped.
    bool waitForHangUp(std::chrono::milliseconds limit = std::chrono::seconds(10));
    /// Closes the connection; the listener stays.
    void hangUp();

private:
    PhoneApp() = default;
    /// Runs the started operation for up to `limit`; cancels it when it has not completed.
    bool complete(const bool& done, std::chrono::milliseconds limit);
    /// Reads exactly `target`'s size within a fixed limit; false when the bytes did not come.
    bool read(std::span<std::uint8_t> target);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    std::optional<boost::asio::ip::tcp::socket> socket_;
};
