#pragma once
/// The socket layer's error for a failed system call.
///
///   if (::bind(fd, address, length) != 0) runtime::throwLastError("bind");
///
/// Thread-safety: reads the calling thread's `errno` only.

namespace runtime {

/// Raises the socket layer's error for the current `errno`, naming the call that failed.
[[noreturn]] void throwLastError(const char* call);

}  // namespace runtime
