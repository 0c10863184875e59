/*
 * Gives the dispatcher record its equality by pool identity, and a hash and text form folded over
 * its four pools by the shared record helpers.
 */
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"

namespace com::marvolde::common::utils {

// Addresses only: two pools with equal names still differ.
bool AppCoroutineDispatchers::operator==(const AppCoroutineDispatchers& other) const noexcept {
    return &io == &other.io && &default_ == &other.default_ && &ui == &other.ui &&
           &uiImmediate == &other.uiImmediate;
}

std::int32_t AppCoroutineDispatchers::hashCode() const { return recordHash(*this); }

std::string AppCoroutineDispatchers::toString() const { return recordText("AppCoroutineDispatchers", *this); }

}  // namespace com::marvolde::common::utils
