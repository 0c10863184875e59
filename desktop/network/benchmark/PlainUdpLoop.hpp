#pragma once
/// The floor a benchmark compares against: one thread in a blocking receive
/// loop on one UDP socket that decodes every state and records its arrival.
///
///   PlainUdpLoop loop(recorder);
///   phone->setUdpPort(loop.port());   // the same traffic, without the program
///
/// The destructor stops the loop (with a datagram of 0 bytes) and joins its
/// thread. Thread-safety: `port` from any thread.

#include <cstdint>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "desktop/network/benchmark/LatencyRecorder.hpp"

class PlainUdpLoop {
public:
    explicit PlainUdpLoop(LatencyRecorder& recorder);
    ~PlainUdpLoop();
    PlainUdpLoop(const PlainUdpLoop&) = delete;
    PlainUdpLoop& operator=(const PlainUdpLoop&) = delete;

    std::uint16_t port() const { return socket_.local_endpoint().port(); }

private:
    void run();

    LatencyRecorder& recorder_;
    boost::asio::io_context context_;
    boost::asio::ip::udp::socket socket_;
    std::thread thread_;
};
