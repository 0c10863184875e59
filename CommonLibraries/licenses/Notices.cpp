/*
 * Renders each record as its type name followed by its fields in declaration order, inserted as
 * stored without quoting; Notice nests the full text form of its licence.
 */
#include "CommonLibraries/licenses/Notices.hpp"

namespace com::marvolde::common::licenses {

std::string License::toString() const { return "License(name=" + name + ", text=" + text + ")"; }

std::string Notice::toString() const {
    return "Notice(name=" + name + ", url=" + url + ", copyright=" + copyright + ", license=" + license.toString() + ")";
}

std::string NoticeJson::toString() const {
    return "NoticeJson(name=" + name + ", url=" + url + ", copyright=" + copyright + ", license=" + license + ")";
}

}  // namespace com::marvolde::common::licenses
