#pragma once
/// The phones' side of the load: one UDP socket per phone on 127.0.0.1 (the
/// address its TCP connection comes from) and sender threads that write
/// numbered controller states with plain blocking sends, able to outrun any
/// single receiving thread.
///
///   RawSenders senders(100);
///   senders.run(ports, recorder, {.rate = 200, .seconds = 2}, 4);   // 200 states/s per phone
///   senders.run(ports, recorder, {.rate = 0, .seconds = 1}, 4);     // as fast as they go
///
/// Paced sends are spread over each period (phones are not in step); a
/// saturating sender writes batches with `sendmmsg`. Every
/// phone's sequence numbers go on from run to run, so the receiver's filter
/// takes each run's first state. Thread-safety: one `run` at a time.

#include <netinet/in.h>

#include <cstdint>
#include <vector>

#include "desktop/network/benchmark/LatencyRecorder.hpp"
#include "platform/posix/UniqueFd.hpp"

class RawSenders {
public:
    struct Load {
        int rate = 200;      ///< states per second per phone; 0: as fast as the senders go
        double seconds = 2;  ///< how long the senders send
        int statesPerPhone;  ///< at most this many (the recorder's room)
    };

    explicit RawSenders(int phones);

    /// Sends to `ports[phone]` on 127.0.0.1 from `threads` threads; returns when they are done.
    void run(const std::vector<std::uint16_t>& ports, LatencyRecorder& recorder, const Load& load, int threads);

private:
    void send(int first, int step, const std::vector<std::uint16_t>& ports, LatencyRecorder& recorder,
              const Load& load);
    void flood(int first, int step, std::vector<sockaddr_in>& targets, LatencyRecorder& recorder, const Load& load);
    /// The phone's next state, numbered `index`, as a datagram with its next sequence number.
    std::vector<std::uint8_t> nextDatagram(int phone, int index);

    std::vector<kestrova::platform::UniqueFd> sockets_;
    std::vector<std::uint16_t> sequenceNumbers_;  // the last one each phone sent
};
