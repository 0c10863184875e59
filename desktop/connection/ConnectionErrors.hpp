#pragma once
/// The one rule by which connection code sorts errors: cancellation is always
/// passed on, expected connection failures end the connection (or lead to a
/// new attempt), every other error is passed on.
///
///   catch (...) { failure = std::current_exception(); }
///   closeSockets();
///   closeFunction(*this);
///   passOnConnectionError(failure);  // returns for a reset peer or the end of data
///
/// Thread-safety: pure functions.

#include <exception>

/// Returns when `error` is expected (a socket error, or an input/output error
/// of the streams and sockets, end of data included); otherwise raises the
/// same error object again. Callers test for cancellation first and pass it
/// on without calling this.
void rethrowIfUnexpectedException(const std::exception_ptr& error);

/// True for an expected error that is not a cancellation: one that ends a
/// connection quietly or leads to a new attempt.
bool isExpectedConnectionError(const std::exception_ptr& error);

/// Does nothing for no error or an expected one; raises cancellation and
/// unexpected errors again, as the same objects.
void passOnConnectionError(const std::exception_ptr& error);
