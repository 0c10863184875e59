#pragma once
/// The floor a benchmark compares against: one thread in a blocking receive
/// loop on one UDP socket that decodes every state and records its arrival.
///
///   PlainUdpLoop loop(phones * PlainUdpLoop::defaultReceiveBuffer());
///   loop.recordInto(&recorder);
///   senders.run(std::vector(phones, loop.port()), ...);   // the same traffic, without the program
///
/// Its one socket gets the receive buffer of the N sockets it stands in for
/// (beyond the system's limit too, where the benchmark may: it runs as root).
/// The destructor stops the loop (with a datagram of 0 bytes) and joins its
/// thread. Thread-safety: `port` from any thread; `recordInto` between runs.

#include <atomic>
#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "desktop/network/benchmark/LatencyRecorder.hpp"

class PlainUdpLoop {
public:
    explicit PlainUdpLoop(std::size_t receiveBuffer);
    ~PlainUdpLoop();
    PlainUdpLoop(const PlainUdpLoop&) = delete;
    PlainUdpLoop& operator=(const PlainUdpLoop&) = delete;

    std::uint16_t port() const { return socket_.local_endpoint().port(); }
    /// Where arriving states are noted from now on; null: nowhere.
    void recordInto(LatencyRecorder* recorder) noexcept { recorder_.store(recorder); }
    /// The receive buffer the system gave the socket, in bytes.
    std::size_t receiveBuffer() const;
    /// The receive buffer of a new UDP socket, in bytes.
    static std::size_t defaultReceiveBuffer();

private:
    void run();

    std::atomic<LatencyRecorder*> recorder_{nullptr};
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    std::thread thread_;
};
