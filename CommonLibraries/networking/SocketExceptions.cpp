#include "CommonLibraries/networking/SocketExceptions.hpp"

#include <string_view>

#include <boost/system/system_error.hpp>

#include "runtime/Errors.hpp"

namespace com::marvolde::common::networking {

namespace {

/// What the connect steps put in front of the address they failed to reach.
constexpr std::string_view connectFailurePrefix = "Failed to connect to ";

}  // namespace

bool isSocketException(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error&) {
        return true;
    } catch (const runtime::IoException&) {
        return true;
    } catch (const runtime::IllegalStateException& e) {
        return e.message() && e.message()->starts_with(connectFailurePrefix);
    } catch (...) {
        return false;
    }
}

}  // namespace com::marvolde::common::networking
