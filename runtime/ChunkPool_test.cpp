/*
 * Checks that a returned chunk is lent again, that spares stop at `kept`, and that move assignment
 * returns the chunk it replaces.
 */
#include "runtime/ChunkPool.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace runtime {
namespace {

TEST(ChunkPool, ReturnedChunkIsLentAgain) {
    ChunkPool pool;
    const ChunkPool::Chunk* first = nullptr;
    {
        auto chunk = pool.borrow();
        first = &*chunk;
    }
    EXPECT_EQ(pool.spareCount(), 1u);
    auto again = pool.borrow();
    EXPECT_EQ(&*again, first);
    EXPECT_EQ(pool.spareCount(), 0u);
}

TEST(ChunkPool, KeepsAtMostTheBoundAndFreesTheRest) {
    ChunkPool pool;
    {
        std::vector<ChunkPool::Borrowed> chunks;
        // All kept + 5 chunks return when the vector dies; the 5 beyond the bound are freed.
        for (std::size_t i = 0; i < ChunkPool::kept + 5; ++i) chunks.push_back(pool.borrow());
    }
    EXPECT_EQ(pool.spareCount(), ChunkPool::kept);
}

TEST(ChunkPool, MoveAssignmentReturnsTheChunkItReplaces) {
    ChunkPool pool;
    auto held = pool.borrow();
    // The first chunk goes back on assignment, leaving one spare while the second stays borrowed.
    held = pool.borrow();
    EXPECT_EQ(pool.spareCount(), 1u);
}

}  // namespace
}  // namespace runtime
