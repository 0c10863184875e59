/*
 * Turns the calling thread's errno into a system-category boost::system::system_error naming the
 * failed call.
 */
#include "runtime/SystemError.hpp"

#include <cerrno>

#include <boost/system/system_error.hpp>

namespace runtime {

void throwLastError(const char* call) {
    throw boost::system::system_error(boost::system::error_code(errno, boost::system::system_category()), call);
}

}  // namespace runtime
