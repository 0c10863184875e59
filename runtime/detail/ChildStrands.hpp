#pragma once
/// On whose behalf each `withContext` child runs: a join awaited in a child
/// would wait for its own caller's end as surely as one awaited by the caller.
///
///   detail::ChildStrands::Entry entry(childStrand, callerExecutor);  // while the child runs
///   bool itself = detail::ChildStrands::runsWithin(current, job.strand);
///
/// Thread-safety: every member is safe from any thread.

#include <list>
#include <utility>

#include "runtime/Task.hpp"

namespace runtime::detail {

class ChildStrands {
public:
    /// Registers `child` as running for `caller` while the entry lives.
    class Entry {
    public:
        Entry(Executor child, Executor caller);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

    private:
        std::list<std::pair<Executor, Executor>>::iterator link_;
    };

    /// True when `current` is `strand`, or a child started from it, directly
    /// or through other children.
    static bool runsWithin(Executor current, const Executor& strand);
};

}  // namespace runtime::detail
