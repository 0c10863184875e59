/*
 * Checks isSocketException against a table of captured errors, each row holding a label, the error
 * as an exception_ptr and the expected verdict. The rows cover a null pointer, Asio socket-layer
 * system errors, system errors of other categories that share the same exception type, the runtime
 * library's input/output and end-of-data errors, illegal-state and cancellation errors with and
 * without the exact connect prefix, other exceptions carrying that prefix, and a thrown int. One
 * loop runs every row and reports a mismatch by its label.
 */
#include "CommonLibraries/networking/SocketExceptions.hpp"

#include <filesystem>
#include <stdexcept>

#include <boost/asio/error.hpp>
#include <boost/system/errc.hpp>
#include <boost/system/system_error.hpp>
#include <boost/url/error.hpp>
#include <gtest/gtest.h>

#include "runtime/Errors.hpp"

namespace com::marvolde::common::networking {
namespace {

// Lets values of unrelated types, an int included, share one table column; because the parameter's
// static type is Error, the captured exception keeps that exact type.
template <class Error>
std::exception_ptr errorOf(Error error) {
    return std::make_exception_ptr(std::move(error));
}

// The exception type alone does not decide the verdict: the code's category does, as the url-parse
// and generic rows show with the same system_error type.
boost::system::system_error socketError(boost::system::error_code code) { return boost::system::system_error(code); }

TEST(IsSocketException, SortsErrorsByFamily) {
    // The label is only for failure output, and a null error stands for no error at all.
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool expected;
    };
    // The prefix rows pin the match exactly: it is case-sensitive and needs the trailing blank,
    // though any text, or none, may follow it. The same prefix on an argument, number-format,
    // file-layer or standard error must not count.
    const Case cases[] = {
        {"no error", nullptr, false},
        // Operating-system errors of the socket layer, of any kind.
        {"refused", errorOf(socketError(boost::asio::error::connection_refused)), true},
        {"reset", errorOf(socketError(boost::asio::error::connection_reset)), true},
        {"bad descriptor", errorOf(socketError(boost::asio::error::bad_descriptor)), true},
        {"try again", errorOf(socketError(boost::asio::error::try_again)), true},
        {"timed out", errorOf(socketError(boost::asio::error::timed_out)), true},
        {"address in use", errorOf(socketError(boost::asio::error::address_in_use)), true},
        {"aborted", errorOf(socketError(boost::asio::error::operation_aborted)), true},
        {"out of memory", errorOf(socketError(boost::asio::error::no_memory)), true},
        {"any error number", errorOf(socketError({EOVERFLOW, boost::system::system_category()})), true},
        {"host not found", errorOf(socketError(boost::asio::error::host_not_found)), true},
        {"service not found", errorOf(socketError(boost::asio::error::service_not_found)), true},
        {"end of file", errorOf(socketError(boost::asio::error::eof)), true},
        // Errors of other layers that happen to share the exception type.
        {"url parse", errorOf(socketError(boost::urls::error::bad_pct_hexdig)), false},
        {"generic", errorOf(socketError(boost::system::errc::make_error_code(boost::system::errc::io_error))), false},
        // Input/output errors of the streams and sockets, end of data included.
        {"input/output", errorOf(runtime::IoException("Broken pipe")), true},
        {"input/output without message", errorOf(runtime::IoException()), true},
        {"end of data", errorOf(runtime::EndOfDataException("Unexpected end of stream")), true},
        // Illegal-state errors, cancellation included: only a failed connect.
        {"connect failure", errorOf(runtime::IllegalStateException("Failed to connect to 127.0.0.1:64384")), true},
        {"bare connect failure", errorOf(runtime::IllegalStateException("Failed to connect to ")), true},
        {"lower-case first letter", errorOf(runtime::IllegalStateException("failed to connect to 10.0.0.2")), false},
        {"stops after connect", errorOf(runtime::IllegalStateException("Failed to connect")), false},
        {"no blank after to", errorOf(runtime::IllegalStateException("Failed to connect to")), false},
        {"other check", errorOf(runtime::IllegalStateException("Check failed.")), false},
        {"no message", errorOf(runtime::IllegalStateException(std::nullopt)), false},
        {"cancelled connect", errorOf(runtime::CancellationException("Failed to connect to phone")), true},
        {"cancelled", errorOf(runtime::CancellationException()), false},
        // Everything else, whatever its message.
        {"argument", errorOf(runtime::IllegalArgumentException("Failed to connect to x")), false},
        {"number format", errorOf(runtime::NumberFormatException("Failed to connect to x")), false},
        {"no such element", errorOf(runtime::NoSuchElementException("Failed to connect to x")), false},
        {"null reference", errorOf(runtime::NullPointerException()), false},
        {"file layer", errorOf(std::filesystem::filesystem_error("Failed to connect to ", std::error_code(EIO, std::generic_category()))), false},
        {"standard library", errorOf(std::runtime_error("Failed to connect to x")), false},
        {"not an exception", std::make_exception_ptr(42), false},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT lets every row run, so one failing row does not hide the
        // others, and the streamed label names the row that failed.
        EXPECT_EQ(isSocketException(c.error), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace com::marvolde::common::networking
