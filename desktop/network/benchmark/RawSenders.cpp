/*
 * Generates the phones' load. The constructor opens one loopback UDP socket per phone and binds
 * it. run then splits the phones among sender threads. Each thread either paces its sends over a
 * period or, at rate 0, floods them in sendmmsg batches until the time runs out. Every datagram
 * comes from nextDatagram, which encodes a numbered state with that phone's next sequence number.
 * The recorder is told of each state just before it leaves. Each phone, and with it its sequence
 * counter, belongs to exactly one thread.
 */
#include "desktop/network/benchmark/RawSenders.hpp"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "common/core/connection/FrameFormat.hpp"
#include "desktop/network/benchmark/AllocationCounter.hpp"
#include "desktop/network/benchmark/NumberedState.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "runtime/SystemError.hpp"

using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::SequenceNumbers;

namespace {

// Protocol version passed to every frame that nextDatagram encodes.
constexpr PhoneSimulator::Version numbered{1, 3};

// Reads CLOCK_MONOTONIC as one nanosecond count, the same clock on which sleepUntil takes its
// absolute deadlines.
std::int64_t nowNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// Sleeps to an absolute monotonic deadline. Because the deadline is absolute, retrying after any
// nonzero return, such as an interrupt, does not drift, and a deadline already past returns at
// once.
void sleepUntil(std::int64_t nanoseconds) {
    const timespec until{static_cast<time_t>(nanoseconds / 1'000'000'000LL), static_cast<long>(nanoseconds % 1'000'000'000LL)};
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

RawSenders::RawSenders(int phones) : sequenceNumbers_(static_cast<std::size_t>(phones), 0) {
    for (int phone = 0; phone < phones; ++phone) {
        kestrova::platform::UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!socket) runtime::throwLastError("socket");
        const auto source = loopback(0);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            runtime::throwLastError("bind");
        }
        sockets_.push_back(std::move(socket));
    }
}

void RawSenders::run(const std::vector<std::uint16_t>& ports, LatencyRecorder& recorder, const Load& load,
                     int threads) {
    const int phones = static_cast<int>(sockets_.size());
    // The thread count is capped by the phone count and is at least one. With 10 phones and 4
    // threads, thread 1 takes phones 1, 5 and 9; with 0 phones one thread runs and sends nothing.
    const int count = std::max(1, std::min(threads, phones));
    std::vector<std::thread> senders;
    for (int first = 0; first < count; ++first) {
        senders.emplace_back([this, first, count, &ports, &recorder, &load] {
            AllocationCounter::excludeThisThread();
            ::prctl(PR_SET_TIMERSLACK, 1UL);  // wake on time: the default slack is 50 µs
            send(first, count, ports, recorder, load);
        });
    }
    // run returns only after every sender has finished, so the references the threads captured
    // outlive them.
    for (auto& sender : senders) sender.join();
}

std::vector<std::uint8_t> RawSenders::nextDatagram(int phone, int index) {
    // The counter is uint16_t, so after 65535 the next number is 0.
    auto& sequenceNumber = sequenceNumbers_[static_cast<std::size_t>(phone)];
    const auto state = PhoneSimulator::encodeState(numberedState(phone, index));
    return PhoneSimulator::encodeFrame(MessageType::controllerState, state, SequenceNumbers::with, ++sequenceNumber,
                                       numbered);
}

void RawSenders::send(int first, int step, const std::vector<std::uint16_t>& ports, LatencyRecorder& recorder,
                      const Load& load) {
    const int phones = static_cast<int>(sockets_.size());
    std::vector<sockaddr_in> targets;
    // targets[own] is the address of this thread's own-th phone, in the same phone order the loops
    // below walk.
    for (int phone = first; phone < phones; phone += step) targets.push_back(loopback(ports[static_cast<std::size_t>(phone)]));
    if (load.rate == 0) return flood(first, step, targets, recorder, load);
    const std::int64_t start = nowNanoseconds();
    // Integer nanoseconds per state: rate 200 gives 5,000,000. Each phone is offset by its share
    // of one period, so with 100 phones phone 37 sends 1,850,000 ns into each period.
    const std::int64_t period = 1'000'000'000LL / load.rate;
    for (int index = 0; index < load.statesPerPhone; ++index) {
        std::size_t own = 0;
        for (int phone = first; phone < phones; phone += step, ++own) {
            // Deadlines are counted from start, so a late wake-up does not push later sends back.
            // A sender that has fallen behind sends at once until it catches up.
            sleepUntil(start + index * period + phone * period / phones);
            const auto datagram = nextDatagram(phone, index);
            recorder.sent(phone, index);
            ::sendto(sockets_[static_cast<std::size_t>(phone)].get(), datagram.data(), datagram.size(), 0,
                     reinterpret_cast<const sockaddr*>(&targets[own]), sizeof(sockaddr_in));
        }
    }
}

void RawSenders::flood(int first, int step, std::vector<sockaddr_in>& targets, LatencyRecorder& recorder,
                       const Load& load) {
    // One system call for a batch of phones: one socket per call, but the
    // receiver checks only the sender's address, which all phones share.
    constexpr std::size_t batch = 32;
    // Every batch goes out through the socket of the thread's first phone; in a flood the other
    // phones' sockets stay idle.
    const int socket = sockets_[static_cast<std::size_t>(first)].get();
    const int phones = static_cast<int>(sockets_.size());
    // The datagrams stay alive in these slots until sendBatch, since the iovecs and headers point
    // into them.
    std::vector<std::vector<std::uint8_t>> datagrams(batch);
    std::vector<iovec> slots(batch);
    std::vector<mmsghdr> headers(batch);
    std::size_t filled = 0;
    const auto sendBatch = [&] {
        // sendmmsg may send only part of a batch, so the loop resumes at the first unsent header.
        // A call that sends nothing or fails drops the rest, and the batch is emptied either way.
        for (std::size_t sent = 0; sent < filled;) {
            const int count = ::sendmmsg(socket, headers.data() + sent, static_cast<unsigned>(filled - sent), 0);
            if (count <= 0) break;
            sent += static_cast<std::size_t>(count);
        }
        filled = 0;
    };
    // Besides statesPerPhone, only the duration bounds a flood: seconds 1 puts the end one billion
    // nanoseconds from now.
    const std::int64_t end = nowNanoseconds() + static_cast<std::int64_t>(load.seconds * 1e9);
    for (int index = 0; index < load.statesPerPhone; ++index) {
        std::size_t own = 0;
        for (int phone = first; phone < phones; phone += step, ++own) {
            // The clock is checked only when no batch is pending, at most once per 32 datagrams,
            // so no recorded state is left unsent at the deadline.
            if (filled == 0 && nowNanoseconds() >= end) return;
            datagrams[filled] = nextDatagram(phone, index);
            slots[filled] = {datagrams[filled].data(), datagrams[filled].size()};
            // Zeroed each time because sendmmsg writes its byte count into msg_len, and no field
            // may carry over from an earlier batch.
            headers[filled] = {};
            headers[filled].msg_hdr.msg_name = &targets[own];
            headers[filled].msg_hdr.msg_namelen = sizeof(sockaddr_in);
            headers[filled].msg_hdr.msg_iov = &slots[filled];
            headers[filled].msg_hdr.msg_iovlen = 1;
            recorder.sent(phone, index);
            if (++filled == batch) sendBatch();
        }
    }
    // Sends the last, partly filled batch when statesPerPhone ends the loop before the time does.
    sendBatch();
}
