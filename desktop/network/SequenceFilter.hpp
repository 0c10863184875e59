#pragma once
/// Drops a phone's stale and repeated datagrams: UDP may reorder and
/// duplicate, and a late state must not undo a newer one.
///
///   SequenceFilter filter;
///   if (filter.accept(header)) handle(header, payload);
///
/// It applies only to datagrams that say version 1.3 or later (major > 0 and
/// minor >= 3, as signed bytes): those are numbered. A number n is newer than
/// the last accepted number l when it is ahead by 1 to 32767 (mod 65536), or
/// by exactly 32768 with n > l. Every datagram let through, filtered or not,
/// becomes the last one. Thread-safety: one reader at a time.

#include <cstdint>

#include "common/core/connection/ReceivedMessage.hpp"

class SequenceFilter {
public:
    /// True when the datagram is to be handled.
    bool accept(const com::kestrova::common::core::connection::ReceivedMessage& header) noexcept {
        if (appliesTo(header) && !isNewer(header.sequenceNumber, lastSequenceNumber_)) return false;
        lastSequenceNumber_ = header.sequenceNumber;
        return true;
    }

    std::uint16_t lastSequenceNumber() const noexcept { return lastSequenceNumber_; }

    static bool appliesTo(const com::kestrova::common::core::connection::ReceivedMessage& header) noexcept {
        return header.majorVersion > 0 && header.minorVersion >= 3;
    }

    static bool isNewer(std::uint16_t number, std::uint16_t last) noexcept {
        return (number > last && number - last < 32769) || (number < last && last - number >= 32769);
    }

private:
    std::uint16_t lastSequenceNumber_ = 0;
};
