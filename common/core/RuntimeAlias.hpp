#pragma once
/// Makes the task runtime `runtime::` inside the protocol's namespaces, where
/// a plain `kestrova::` would name `com::kestrova`.
///
///   runtime::ByteBuffer payload;
///
/// Thread-safety: a name only.

namespace kestrova::runtime {}

namespace com::kestrova::common::core {
namespace runtime = ::kestrova::runtime;
}  // namespace com::kestrova::common::core
