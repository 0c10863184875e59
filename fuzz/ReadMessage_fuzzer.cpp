// Feeds arbitrary bytes to the frame reader: it must read frame after frame
// until the data ends, never read past the data, and never fail otherwise.
//
// Input: one mode byte (bit 0: frames carry sequence numbers; bits 1-7: bytes
// served per read, 0 meaning all at once), then the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "common/core/ControllerState.hpp"
#include "common/core/connection/ReadMessage.hpp"
#include "common/core/testing/ScriptedByteSource.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace {

namespace core = com::kestrova::common::core;
namespace connection = com::kestrova::common::core::connection;
void require(bool condition) {
    if (!condition) std::abort();
}

/// Reads every frame; alternates the in-place and the copying reader.
runtime::Task<void> readEveryFrame(runtime::ByteReadStream& input, connection::SequenceNumbers withSequenceNumber,
                                   std::size_t streamLength) {
    const std::size_t header = connection::headerLength(withSequenceNumber);
    std::size_t consumed = 0;
    try {
        for (std::size_t frame = 0;; ++frame) {
            std::size_t payloadLength = 0;
            if (frame % 2 == 0) {
                payloadLength = co_await connection::readMessage(
                    input, withSequenceNumber,
                    [](const connection::ReceivedMessage& message, runtime::ByteBuffer& payload) {
                        const std::size_t length = payload.remaining();
                        if (message.type == connection::MessageType::controllerState && length >= 12) {
                            require(!core::ControllerState::deserialize(payload).toString().empty());
                        }
                        return length;
                    });
            } else {
                const auto copied = co_await connection::readMessage(input, withSequenceNumber);
                payloadLength = copied.data.remaining();
            }
            consumed += header + payloadLength;
            require(consumed <= streamLength);
        }
    } catch (const runtime::EndOfDataException&) {
        // The data ended: the only way out of the loop.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto withSequenceNumber =
        (data[0] & 1) != 0 ? connection::SequenceNumbers::with : connection::SequenceNumbers::without;
    const std::size_t chunk = data[0] >> 1 == 0 ? std::numeric_limits<std::size_t>::max() : data[0] >> 1;
    std::vector<std::uint8_t> stream(data + 1, data + size);
    const std::size_t streamLength = stream.size();

    runtime::ByteReadStream input(std::make_shared<core::testsupport::ScriptedByteSource>(std::move(stream), chunk));
    runtime::runBlocking(readEveryFrame(input, withSequenceNumber, streamLength));
    return 0;
}
