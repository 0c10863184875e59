#pragma once
/// The four execution contexts that every component receives at construction.
///
///   runtime::ThreadPool io("io", 64), workers("default", runtime::ThreadPool::processorCount());
///   AppCoroutineDispatchers dispatchers(io, workers, workers, workers);
///   auto scope = runtime::TaskScope::create(dispatchers.io.executor());
///
/// The pools must outlive every record that names them. Equality compares
/// each pool by identity; the text form shows each pool's name.
/// Thread-safety: an immutable value, read from any thread.

#include <cstdint>
#include <string>

#include "CommonLibraries/utils/RecordForm.hpp"
#include "runtime/ThreadPool.hpp"

namespace com::marvolde::common::utils {

struct AppCoroutineDispatchers {
    AppCoroutineDispatchers(::runtime::ThreadPool& io, ::runtime::ThreadPool& default_,
                            ::runtime::ThreadPool& ui, ::runtime::ThreadPool& uiImmediate) noexcept
        : io(io), default_(default_), ui(ui), uiImmediate(uiImmediate) {}

    /// The pool for blocking input and output.
    ::runtime::ThreadPool& io;
    /// The default worker pool (`default` is taken by the language).
    ::runtime::ThreadPool& default_;
    ::runtime::ThreadPool& ui;
    ::runtime::ThreadPool& uiImmediate;

    bool operator==(const AppCoroutineDispatchers& other) const noexcept;
    std::int32_t hashCode() const;
    /// "AppCoroutineDispatchers(io=<name>, default=<name>, ui=<name>, uiImmediate=<name>)".
    std::string toString() const;

    template <class Visit>
    void visitFields(Visit&& visit) const {
        visit("io", ByIdentity{io});
        visit("default", ByIdentity{default_});
        visit("ui", ByIdentity{ui});
        visit("uiImmediate", ByIdentity{uiImmediate});
    }
};

}  // namespace com::marvolde::common::utils
