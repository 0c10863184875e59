#include "common/core/connection/ReadMessage.hpp"

namespace com::kestrova::common::core::connection {

runtime::Task<ReceivedMessageWithData> readMessage(runtime::ByteReadStream& input, SequenceNumbers withSequenceNumber) {
    // The payload read for this frame is already a buffer of its own.
    co_return co_await readMessage(input, withSequenceNumber,
                                   [](const ReceivedMessage& message, runtime::ByteBuffer& payload) {
                                       return ReceivedMessageWithData{message, std::move(payload)};
                                   });
}

}  // namespace com::kestrova::common::core::connection
