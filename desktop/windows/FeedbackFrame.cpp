/*
 * Wraps one notification's motor and LED bytes as a feedback message with no sequence number.
 */
#include "desktop/windows/FeedbackFrame.hpp"

#include "common/core/connection/ConnectionMessageBuilder.hpp"

using com::kestrova::common::core::connection::ConnectionMessageBuilder;
using com::kestrova::common::core::connection::MessageType;
using com::kestrova::common::core::connection::SequenceNumbers;

runtime::ByteBuffer feedbackFrame(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber) {
    // The small motor goes first here, though the parameters list the large one first.
    runtime::ByteBuffer payload{smallMotor, largeMotor, ledNumber};
    return ConnectionMessageBuilder(SequenceNumbers::without).serializeMessage(MessageType::feedback, payload);
}
