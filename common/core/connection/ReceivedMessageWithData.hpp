#pragma once
/// A received frame's header together with a private copy of its payload.
///
///   auto hello = co_await readMessage(input, SequenceNumbers::with);
///   if (hello.message.type != MessageType::hello) throw ...;
///   auto id = hello.data.readBytes(8);
///
/// Equality compares `message` field by field and `data` by identity, so a
/// record equals only itself unless their payloads are one buffer.
/// Thread-safety: one thread at a time (the payload is read in place).

#include <cstdint>
#include <string>

#include "CommonLibraries/utils/RecordForm.hpp"
#include "common/core/connection/ReceivedMessage.hpp"
#include "runtime/ByteBuffer.hpp"

namespace com::kestrova::common::core::connection {

struct ReceivedMessageWithData {
    ReceivedMessage message;
    runtime::ByteBuffer data;

    bool operator==(const ReceivedMessageWithData& other) const {
        return message == other.message && &data == &other.data;
    }
    std::int32_t hashCode() const;
    /// "ReceivedMessageWithData(message=ReceivedMessage(...), data=ByteBuffer@...)".
    std::string toString() const;

    template <class Visit>
    void visitFields(Visit&& visit) const {
        visit("message", message);
        visit("data", com::marvolde::common::utils::ByIdentity{data});
    }
};

}  // namespace com::kestrova::common::core::connection
