/*
 * Sorts connection errors by two tests: whether an error is a socket exception, and whether it is
 * a cancellation.
 */
#include "desktop/connection/ConnectionErrors.hpp"

#include "CommonLibraries/networking/SocketExceptions.hpp"
#include "runtime/Errors.hpp"

void rethrowIfUnexpectedException(const std::exception_ptr& error) {
    // rethrow_exception raises the stored object itself, not a copy.
    if (!com::marvolde::common::networking::isSocketException(error)) std::rethrow_exception(error);
}

bool isExpectedConnectionError(const std::exception_ptr& error) {
    return !runtime::isCancellation(error) && com::marvolde::common::networking::isSocketException(error);
}

void passOnConnectionError(const std::exception_ptr& error) {
    // A null error returns here without being tested.
    if (error && !isExpectedConnectionError(error)) std::rethrow_exception(error);
}
