/*
 * Gives ControllerData its hash and text through the shared record helpers, and makes each Handle
 * field hash by its address and print as kind@address.
 */
#include "desktop/windows/ControllerData.hpp"

#include "CommonLibraries/utils/RecordForm.hpp"

#include <sstream>

using namespace com::marvolde::common::utils;

std::int32_t ControllerData::hashCode() const { return recordHash(*this); }

std::string ControllerData::toString() const { return recordText("ControllerData", *this); }

// A null handle hashes to 0 and prints as null.
std::int32_t ControllerData::Handle::hashCode() const { return address == nullptr ? 0 : identityHash(address); }

std::string ControllerData::Handle::toString() const {
    if (address == nullptr) return "null";
    std::ostringstream text;
    text << kind << '@' << address;
    return text.str();
}
