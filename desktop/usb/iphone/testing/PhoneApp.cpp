/*
 * Plays the phone app's end of a TCP connection for tests, driving a private io_context from the
 * calling thread. Each wait starts an asynchronous operation whose handler writes the calling
 * method's locals, then runs the context for a bounded time. listen comes first; accept makes the
 * socket that the later calls use.
 */
#include "desktop/usb/iphone/testing/PhoneApp.hpp"

#include <array>
#include <functional>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

std::unique_ptr<PhoneApp> PhoneApp::listen(const tcp::endpoint& at, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto app = std::unique_ptr<PhoneApp>(new PhoneApp());
    for (;;) {
        // Each failed bind closes the acceptor so the next round reopens it; only address_in_use
        // before the deadline is retried, every 50 ms.
        app->acceptor_.open(at.protocol());
        app->acceptor_.set_option(asio::socket_base::reuse_address(true));
        boost::system::error_code error;
        app->acceptor_.bind(at, error);
        if (!error) {
            app->acceptor_.listen();
            return app;
        }
        app->acceptor_.close();
        if (error != asio::error::address_in_use || std::chrono::steady_clock::now() > deadline) {
            throw boost::system::system_error(error);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool PhoneApp::complete(const bool& done, std::chrono::milliseconds limit) {
    // restart clears the stopped state that an earlier run leaves behind.
    io_.restart();
    io_.run_for(limit);
    const bool completed = done;
    if (!completed) {
        boost::system::error_code ignored;
        // Cancelling completes the pending handler with operation_aborted, and run drains it, so
        // the handler never writes done or result after the caller's frame has gone.
        acceptor_.cancel(ignored);
        if (socket_) socket_->cancel(ignored);
        io_.restart();
        io_.run();
    }
    return completed;
}

bool PhoneApp::accept(std::chrono::milliseconds limit) {
    // emplace destroys any earlier socket first, closing its connection.
    socket_.emplace(io_);
    bool done = false;
    boost::system::error_code result;
    acceptor_.async_accept(*socket_, [&](boost::system::error_code error) {
        done = true;
        result = error;
    });
    return complete(done, limit) && !result;
}

bool PhoneApp::read(std::span<std::uint8_t> target) {
    bool done = false;
    boost::system::error_code result;
    asio::async_read(*socket_, asio::buffer(target.data(), target.size()),
                     [&](boost::system::error_code error, std::size_t) {
                         done = true;
                         result = error;
                     });
    // async_read finishes only when the whole span is filled; end of stream comes back as an error
    // and so gives false.
    return complete(done, std::chrono::seconds(10)) && !result;
}

std::vector<std::uint8_t> PhoneApp::hello(std::span<const std::uint8_t> idBytes, PhoneProtocolVersion version) {
    send(PhoneSimulator::encodeFrame(0, idBytes, PhoneSimulator::SequenceNumbers::with, 0, version));
    std::vector<std::uint8_t> reply(2);
    if (!read(reply)) return {};
    // The first two bytes are the frame's total length, low byte first: 08 00 gives 8, so six more
    // bytes are read after them; a length below 2 returns the two bytes alone.
    const std::size_t length = reply[0] | reply[1] << 8;
    if (length < reply.size()) return reply;
    reply.resize(length);
    if (!read(std::span(reply).subspan(2))) return {};
    return reply;
}

void PhoneApp::send(std::span<const std::uint8_t> bytes) { asio::write(*socket_, asio::buffer(bytes.data(), bytes.size())); }

bool PhoneApp::waitForHangUp(std::chrono::milliseconds limit) {
    bool ended = false;
    std::array<std::uint8_t, 256> dropped{};
    std::function<void()> readMore = [&] {
        socket_->async_read_some(asio::buffer(dropped), [&](boost::system::error_code error, std::size_t) {
            if (error) {
                // Our own cancel reports operation_aborted, which is no hang-up; end of stream or
                // any other error is.
                ended = error != asio::error::operation_aborted;
                return;
            }
            readMore();
        });
    };
    readMore();
    io_.restart();
    io_.run_for(limit);
    if (!ended) {
        boost::system::error_code ignored;
        socket_->cancel(ignored);
        io_.restart();
        io_.run();
    }
    return ended;
}

void PhoneApp::hangUp() {
    boost::system::error_code ignored;
    socket_->close(ignored);
}
