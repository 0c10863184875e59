/*
 * Checks, case by case, that each error is classified the same way by all three functions, and
 * that any error raised again is the very same object.
 */
#include "desktop/connection/ConnectionErrors.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "runtime/Errors.hpp"

namespace {

// Returns the exception_ptr that was caught, or null when nothing was thrown, so tests can compare
// identity.
std::exception_ptr raisedBy(const std::function<void()>& check) {
    try {
        check();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

TEST(ConnectionErrorsTest, ExpectedErrorsReturnOthersAreRaisedAgainAsTheSameObject) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool expected;
    };
    // An IllegalStateException counts as expected only with the connect-failure message; an
    // argument error with that same message does not.
    const Case cases[] = {
        {"end of data", std::make_exception_ptr(runtime::EndOfDataException("Unexpected end of stream")), true},
        {"stream error", std::make_exception_ptr(runtime::IoException("Broken pipe")), true},
        {"socket error",
         std::make_exception_ptr(boost::system::system_error(boost::asio::error::connection_reset)), true},
        {"connect failure", std::make_exception_ptr(runtime::IllegalStateException("Failed to connect to /1.2.3.4")),
         true},
        {"failed check", std::make_exception_ptr(runtime::IllegalStateException("Check failed.")), false},
        {"null reference", std::make_exception_ptr(runtime::NullPointerException()), false},
        {"argument", std::make_exception_ptr(runtime::IllegalArgumentException("Failed to connect to x")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto raised = raisedBy([&] { rethrowIfUnexpectedException(c.error); });
        if (c.expected) {
            EXPECT_EQ(raised, nullptr);
        } else {
            EXPECT_EQ(raised, c.error);  // the very same object, not a copy
        }
        EXPECT_EQ(isExpectedConnectionError(c.error), c.expected);
        EXPECT_EQ(raisedBy([&] { passOnConnectionError(c.error); }), c.expected ? nullptr : c.error);
    }
}

TEST(ConnectionErrorsTest, TheLoopPolicyPassesCancellationOnAndIgnoresNoError) {
    // Cancellation is never expected, not even when its message reads like a connect failure. It
    // is always raised again as itself.
    for (auto cancellation : {std::make_exception_ptr(runtime::CancellationException()),
                              std::make_exception_ptr(runtime::CancellationException("Failed to connect to x"))}) {
        EXPECT_FALSE(isExpectedConnectionError(cancellation));
        EXPECT_EQ(raisedBy([&] { passOnConnectionError(cancellation); }), cancellation);
    }
    // No error means nothing happens.
    EXPECT_NO_THROW(passOnConnectionError(nullptr));
}
