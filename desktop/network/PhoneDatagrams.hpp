#pragma once
/// The datagram half of a network connection: what the receive thread that
/// owns the phone's UDP socket does with each datagram, on that thread.
///
///   auto datagrams = std::make_shared<PhoneDatagrams>(id, phoneAddress, emulator);
///   udpSocket.receive(datagrams);
///   co_await datagrams->stopped();   // raises what ended receiving
///
/// A datagram is taken only from the phone's address (the address of its
/// TCP peer), then only when the sequence filter lets it through; a type-1
/// payload then goes to `XboxEmulator::onReceive`. A datagram too short for
/// its header or state raises `EndOfDataException`, which ends receiving.
/// Nothing here allocates, locks or waits.
/// Thread-safety: `onDatagram` and `onStopped` on the receive thread, one at
/// a time; `stopped` from one task.

#include <exception>
#include <memory>
#include <string>

#include <boost/asio/ip/address.hpp>

#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/network/SequenceFilter.hpp"
#include "runtime/DatagramReceivers.hpp"
#include "runtime/Gate.hpp"
#include "runtime/Task.hpp"

class PhoneDatagrams final : public runtime::DatagramHandler {
public:
    PhoneDatagrams(std::string controllerId, boost::asio::ip::address phoneAddress,
                   std::shared_ptr<XboxEmulator> xboxEmulator);

    void onDatagram(std::span<const std::uint8_t> datagram, const boost::asio::ip::udp::endpoint& sender) override;
    void onStopped(std::exception_ptr reason) noexcept override;

    /// Returns once receiving has ended, raising what ended it.
    runtime::Task<void> stopped();

private:
    const std::string controllerId_;
    /// The phone sends its states and its TCP frames from one address.
    const boost::asio::ip::address phoneAddress_;
    const std::shared_ptr<XboxEmulator> xboxEmulator_;
    SequenceFilter filter_;
    std::exception_ptr stopReason_;  // read once `stopped_` is open
    runtime::Gate stopped_;
};
