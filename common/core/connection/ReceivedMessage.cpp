/*
 * Hashes and prints both received-message records through the shared record helpers.
 */
#include "common/core/connection/ReceivedMessage.hpp"

#include "CommonLibraries/utils/RecordForm.hpp"
#include "common/core/connection/ReceivedMessageWithData.hpp"

namespace com::kestrova::common::core::connection {

namespace utils = com::marvolde::common::utils;

std::int32_t ReceivedMessage::hashCode() const { return utils::recordHash(*this); }

std::string ReceivedMessage::toString() const { return utils::recordText("ReceivedMessage", *this); }

// The payload enters by identity, so two records whose equal bytes sit in separate buffers hash
// differently.
std::int32_t ReceivedMessageWithData::hashCode() const { return utils::recordHash(*this); }

std::string ReceivedMessageWithData::toString() const {
    return utils::recordText("ReceivedMessageWithData", *this);
}

}  // namespace com::kestrova::common::core::connection
