/*
 * Splits one contiguous buffer into equal slots, each wired to its own header and sender endpoint,
 * so a single recvmmsg fills up to `capacity` datagrams without copying. `receive` restores the
 * address lengths the previous call overwrote before reusing the headers.
 */
#include "runtime/DatagramBatch.hpp"

#include <cerrno>

#include "runtime/SystemError.hpp"

namespace runtime {

DatagramBatch::DatagramBatch(std::size_t capacity, std::size_t slotSize)
    : slotSize_(slotSize), bytes_(capacity * slotSize), senders_(capacity), slots_(capacity), headers_(capacity) {
    for (std::size_t i = 0; i < capacity; ++i) {
        // Slot i starts at i * slotSize: with 64-byte slots, slot 2 covers bytes 128 to 191.
        slots_[i] = {bytes_.data() + i * slotSize, slotSize};
        headers_[i].msg_hdr.msg_name = senders_[i].data();
        headers_[i].msg_hdr.msg_namelen = static_cast<socklen_t>(senders_[i].capacity());
        headers_[i].msg_hdr.msg_iov = &slots_[i];
        headers_[i].msg_hdr.msg_iovlen = 1;
    }
}

std::size_t DatagramBatch::receive(int descriptor) {
    // The system overwrote the address lengths of the slots it filled last time.
    for (std::size_t i = 0; i < filled_; ++i) {
        headers_[i].msg_hdr.msg_namelen = static_cast<socklen_t>(senders_[i].capacity());
    }
    filled_ = 0;
    for (;;) {
        const int count =
            ::recvmmsg(descriptor, headers_.data(), static_cast<unsigned>(headers_.size()), MSG_DONTWAIT, nullptr);
        if (count >= 0) {
            const auto received = static_cast<std::size_t>(count);
            // Trims each endpoint to the address length the system wrote, so it holds only that
            // address.
            for (std::size_t i = 0; i < received; ++i) senders_[i].resize(headers_[i].msg_hdr.msg_namelen);
            filled_ = received;
            return received;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        // An interrupted call is retried; any other error raises.
        if (errno != EINTR) throwLastError("recvmmsg");
    }
}

}  // namespace runtime
