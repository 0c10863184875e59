#pragma once
/// Receives the datagrams waiting on a UDP socket in one system call
/// (`recvmmsg`), keeping only the first bytes of each.
///
///   runtime::DatagramBatch batch(64, 64);
///   for (auto count = batch.receive(descriptor); count > 0; ...)
///       for (std::size_t i = 0; i < count; ++i) handle(batch.datagram(i), batch.sender(i));
///
/// `receive` never waits: it returns 0 when nothing is waiting, and fewer
/// than `capacity()` once the socket has been emptied. A datagram longer than
/// a slot is cut to the slot; the rest of it is discarded by the system.
/// Thread-safety: one thread at a time; the views last until the next `receive`.

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <boost/asio/ip/udp.hpp>

namespace runtime {

class DatagramBatch {
public:
    DatagramBatch(std::size_t capacity, std::size_t slotSize);
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    /// How many datagrams arrived, 0 to `capacity()`; socket errors raise `boost::system::system_error`.
    std::size_t receive(int descriptor);

    std::size_t capacity() const noexcept { return headers_.size(); }
    std::span<const std::uint8_t> datagram(std::size_t index) const noexcept {
        return {bytes_.data() + index * slotSize_, headers_[index].msg_len};
    }
    const boost::asio::ip::udp::endpoint& sender(std::size_t index) const noexcept { return senders_[index]; }

private:
    const std::size_t slotSize_;
    std::vector<std::uint8_t> bytes_;
    std::vector<boost::asio::ip::udp::endpoint> senders_;
    std::vector<iovec> slots_;
    std::vector<mmsghdr> headers_;
    std::size_t filled_ = 0;
};

}  // namespace runtime
