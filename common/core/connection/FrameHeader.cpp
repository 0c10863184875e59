/*
 * Reads a frame header field by field from the front of a buffer and works out the payload length
 * from the length field; a buffer too short for the header ends with the buffer's end-of-data
 * error.
 */
#include "common/core/connection/FrameHeader.hpp"

namespace com::kestrova::common::core::connection {

FrameHeader readFrameHeader(runtime::ByteBuffer& frame, SequenceNumbers withSequenceNumber) {
    const std::size_t length = frame.readShortLittleEndian();
    FrameHeader header;
    header.message.majorVersion = frame.readSignedByte();
    header.message.minorVersion = frame.readSignedByte();
    if (withSequenceNumber == SequenceNumbers::with) header.message.sequenceNumber = frame.readShortLittleEndian();
    header.message.type = frame.readSignedByte();
    const std::size_t headerBytes = headerLength(withSequenceNumber);
    // Length 8 with a 5-byte header gives 3; a length of 3 gives 0, not a wrapped huge value.
    header.payloadLength = length > headerBytes ? length - headerBytes : 0;
    return header;
}

}  // namespace com::kestrova::common::core::connection
