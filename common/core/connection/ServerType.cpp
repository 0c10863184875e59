/*
 * Decides from the phone's hello versions whether a hello reply carries the platform code byte.
 */
#include "common/core/connection/ServerType.hpp"

namespace com::kestrova::common::core::connection {

void writeServerTypeCode(runtime::ByteBuffer& replyPayload, const ReceivedMessage& hello) {
    // A 1.3 hello gets byte 1; a 0.3 hello, or a major version of 0x80, gets none.
    if (hello.majorVersion > 0 && hello.minorVersion > 0) replyPayload.writeByte(ServerType::current.code);
}

}  // namespace com::kestrova::common::core::connection
