#pragma once
/// Waits until no task runs on a pool any more, for tests whose tasks end by
/// themselves a moment after the test has what it waited for (a producer ends
/// after its reader has seen the end of its stream): a pool may go only then.
///
///   void TearDown() override { EXPECT_TRUE(tasksEnded(io)); }  // before the pool is destroyed
///
/// Thread-safety: safe from any thread.

#include "desktop/testing/Eventually.hpp"
#include "runtime/ThreadPool.hpp"
#include "runtime/detail/LiveWork.hpp"

/// True once no task launched onto `pool` runs; false when one still runs after ten seconds.
inline bool tasksEnded(runtime::ThreadPool& pool) {
    // What the pool's destructor checks.
    return eventually([&pool] { return runtime::detail::LiveWork::of(pool.executor()).tasks == 0; });
}
