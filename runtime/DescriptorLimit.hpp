#pragma once
/// Lets the process open as many descriptors as the system allows it: every
/// phone holds a TCP and a UDP socket, and the soft limit is often far below
/// the hard one.
///
///   int main() { runtime::raiseDescriptorLimit(); ... }
///
/// Thread-safety: call once at start, before other threads open descriptors.

namespace runtime {

/// Raises the soft limit on open descriptors to the hard limit; a failure
/// leaves the limit as it was and is not an error.
void raiseDescriptorLimit() noexcept;

}  // namespace runtime
