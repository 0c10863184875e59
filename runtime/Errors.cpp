/*
 * Each helper classifies an error by rethrowing the stored exception and letting catch clauses
 * pick its family. `addSuppressed` catches by non-const reference, so it changes the very object
 * the pointer holds.
 */
#include "runtime/Errors.hpp"

#include <typeinfo>

#include <boost/core/demangle.hpp>

namespace runtime {

Exception::Exception(std::optional<std::string> message, std::exception_ptr cause)
    : message_(std::move(message)), cause_(std::move(cause)) {}

const char* Exception::what() const noexcept {
    return message_ ? message_->c_str() : "(no message)";
}

std::string describe(const std::exception_ptr& error) {
    // A null pointer cannot be rethrown, so it gets its own text.
    if (!error) return "(no error)";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::optional<std::string> describeWithType(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // The demangled dynamic type comes first, for example "runtime::IoException: closed".
        return boost::core::demangle(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return std::nullopt;
    }
}

bool addSuppressed(const std::exception_ptr& error, std::exception_ptr suppressed) {
    try {
        std::rethrow_exception(error);
    } catch (Exception& e) {  // the very object that `error` holds
        e.suppressed_.push_back(std::move(suppressed));
        return true;
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    // Null is checked first because rethrowing it is not allowed.
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationException&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace runtime
