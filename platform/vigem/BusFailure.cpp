/*
 * Turns failures into VigemResult codes. BusFailure carries a code and puts its number in the
 * message. Open-time errno values go through their own table first and fall back to the general
 * errno table. resultFromException rethrows a captured exception so it can be sorted by type.
 */
#include "platform/vigem/BusFailure.hpp"

#include <cerrno>
#include <new>
#include <system_error>

namespace kestrova::platform::vigem {

// The message is the fixed text followed by the result's numeric value.
BusFailure::BusFailure(VigemResult result)
    : std::runtime_error("virtual pad bus error " + std::to_string(result)), result_(result) {}

VigemResult resultFromOpenErrno(int error) noexcept {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EACCES:
        case EPERM:
            return VIGEM_RESULT_BUS_NOT_FOUND;
        default:
            return resultFromErrno(error);
    }
}

// EMFILE, ENFILE, ENOMEM and EAGAIN mean out of resources; every other errno, unknown ones
// included, means device error.
VigemResult resultFromErrno(int error) noexcept {
    switch (error) {
        case EMFILE:
        case ENFILE:
        case ENOMEM:
        case EAGAIN:
            return VIGEM_RESULT_OUT_OF_RESOURCES;
        default:
            return VIGEM_RESULT_DEVICE_ERROR;
    }
}

VigemResult resultFromException(const std::exception_ptr& error) noexcept {
    try {
        // Rethrowing is how the stored exception's type is found; each catch below matches one
        // kind.
        std::rethrow_exception(error);
    } catch (const BusFailure& failure) {
        return failure.result();
    } catch (const std::system_error& failure) {
        // Only the generic and system categories hold errno values here; codes from any other
        // category are reported as device error.
        return failure.code().category() == std::generic_category() || failure.code().category() == std::system_category()
                   ? resultFromErrno(failure.code().value())
                   : VIGEM_RESULT_DEVICE_ERROR;
    } catch (const std::bad_alloc&) {
        return VIGEM_RESULT_OUT_OF_RESOURCES;
    } catch (...) {
        return VIGEM_RESULT_DEVICE_ERROR;
    }
}

}  // namespace kestrova::platform::vigem
