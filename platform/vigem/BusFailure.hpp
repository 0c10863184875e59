#pragma once
/// The error the bus implementations raise inside, carrying the result code
/// that the C functions return; `toResult` turns any error into such a code
/// at the C boundary.
///
///   VigemResult vigem_x(...) { return guarded([&] { ...; throw BusFailure{VIGEM_RESULT_WRONG_STATE}; }); }
///
/// Thread-safety: immutable values and pure functions.

#include "platform/vigem/Vigem.hpp"

#include <exception>
#include <stdexcept>
#include <string>

namespace kestrova::platform::vigem {

class BusFailure : public std::runtime_error {
public:
    explicit BusFailure(VigemResult result);
    VigemResult result() const noexcept { return result_; }

private:
    VigemResult result_;
};

/// The result for an errno from opening the uinput node: a missing node, a node
/// without a driver and a node we may not open all mean "bus not found", since
/// the same set-up step cures each of them.
VigemResult resultFromOpenErrno(int error) noexcept;
/// The result for an errno from any other call on the device.
VigemResult resultFromErrno(int error) noexcept;
/// The result for the error in flight: BusFailure, std::system_error, std::bad_alloc or other.
VigemResult resultFromException(const std::exception_ptr& error) noexcept;

/// Runs `body` (which returns nothing) and gives success or the result of its error.
template <typename Body>
VigemResult guarded(Body&& body) noexcept {
    try {
        body();
        return VIGEM_RESULT_SUCCESS;
    } catch (...) {
        return resultFromException(std::current_exception());
    }
}

}  // namespace kestrova::platform::vigem
