/*
 * Lends 4096-byte chunks from a mutex-guarded list of returned ones, allocating a new chunk only
 * when that list is empty. A return is kept only while fewer than `kept` wait, and the rest are
 * freed.
 */
#include "runtime/ChunkPool.hpp"

namespace runtime {

ChunkPool& ChunkPool::shared() {
    static ChunkPool pool;
    return pool;
}

ChunkPool::Borrowed ChunkPool::borrow() {
    {
        std::lock_guard lock(mutex_);
        if (!spare_.empty()) {
            auto chunk = std::move(spare_.back());
            spare_.pop_back();
            return {*this, std::move(chunk)};
        }
    }
    // Allocated after the lock is released, so a miss does not hold up other threads.
    return {*this, std::make_unique<Chunk>()};
}

std::size_t ChunkPool::spareCount() const {
    std::lock_guard lock(mutex_);
    return spare_.size();
}

void ChunkPool::giveBack(std::unique_ptr<Chunk> chunk) noexcept {
    std::lock_guard lock(mutex_);
    if (spare_.size() < kept) spare_.push_back(std::move(chunk));
}

}  // namespace runtime
