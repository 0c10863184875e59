#pragma once
/// The error families that the rest of the program sorts errors by.
///
///   try { ... } catch (const runtime::IllegalStateException& e) { e.message(); }
///
/// Operating-system socket errors are Asio's own `boost::system::system_error`;
/// every other family is a class below. Thread-safety: immutable values.

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace runtime {

/// Base of the program's own error families. The message may be absent.
class Exception : public std::exception {
public:
    explicit Exception(std::optional<std::string> message = std::nullopt,
                       std::exception_ptr cause = nullptr);

    const std::optional<std::string>& message() const noexcept { return message_; }
    const std::exception_ptr& cause() const noexcept { return cause_; }
    /// Errors met while this one was being handled (a failed clean-up), which did not replace it.
    const std::vector<std::exception_ptr>& suppressed() const noexcept { return suppressed_; }
    const char* what() const noexcept override;

private:
    friend bool addSuppressed(const std::exception_ptr& error, std::exception_ptr suppressed);

    std::optional<std::string> message_;
    std::exception_ptr cause_;
    std::vector<std::exception_ptr> suppressed_;
};

/// A failed check or an operation in the wrong state.
class IllegalStateException : public Exception {
    using Exception::Exception;
};

/// The error by which the runtime stops a cancelled task.
class CancellationException : public IllegalStateException {
public:
    explicit CancellationException(std::optional<std::string> message = "Task was cancelled",
                                   std::exception_ptr cause = nullptr)
        : IllegalStateException(std::move(message), std::move(cause)) {}
};

/// Input/output error of the byte streams and sockets.
class IoException : public Exception {
    using Exception::Exception;
};

/// A read that found the end of the data too early.
class EndOfDataException : public IoException {
    using IoException::IoException;
};

class NoSuchElementException : public Exception {
    using Exception::Exception;
};

class IllegalArgumentException : public Exception {
    using Exception::Exception;
};

class NumberFormatException : public IllegalArgumentException {
    using IllegalArgumentException::IllegalArgumentException;
};

class IndexOutOfBoundsException : public Exception {
    using Exception::Exception;
};

class NullPointerException : public Exception {
    using Exception::Exception;
};

/// The message of any error: ours, Asio's or the standard library's.
std::string describe(const std::exception_ptr& error);

/// "type: message" for a `std::exception` (the type as C++ code spells it);
/// nothing for any other error, whose type C++ keeps no name of. `error` is
/// not null.
std::optional<std::string> describeWithType(const std::exception_ptr& error);

/// Attaches `suppressed` to `error` when it is one of the program's own
/// errors; false for any other error, which cannot carry it. Call before the
/// error is shared with another thread.
bool addSuppressed(const std::exception_ptr& error, std::exception_ptr suppressed);

/// True when the error is the runtime's cancellation.
bool isCancellation(const std::exception_ptr& error);

}  // namespace runtime
