#include "CommonLibraries/networking/SocketExceptions.hpp"

#include <string_view>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/Errors.hpp"

namespace com::marvolde::common::networking {

namespace {

/// What the connect steps put in front of the address they failed to reach.
constexpr std::string_view connectFailurePrefix = "Failed to connect to ";

/// The categories in which Asio's sockets and resolvers report their failures.
bool isSocketLayerCategory(const boost::system::error_category& category) noexcept {
    namespace error = boost::asio::error;
    return category == error::get_system_category() || category == error::get_netdb_category() ||
           category == error::get_addrinfo_category() || category == error::get_misc_category();
}

}  // namespace

bool isSocketException(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return isSocketLayerCategory(e.code().category());
    } catch (const runtime::IoException&) {
        return true;
    } catch (const runtime::IllegalStateException& e) {
        return e.message() && e.message()->starts_with(connectFailurePrefix);
    } catch (...) {
        return false;
    }
}

}  // namespace com::marvolde::common::networking
