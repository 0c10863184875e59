#pragma once
/// The process's pool of 4096-byte buffers for reading files and child
/// process output chunk by chunk.
///
///   runtime::ChunkPool::Borrowed chunk = runtime::ChunkPool::shared().borrow();
///   std::size_t count = std::fread(chunk->data(), 1, chunk->size(), file);
///   // returned to the pool when `chunk` goes out of scope
///
/// At most `kept` spare buffers stay allocated; more are freed on return.
/// Thread-safety: `borrow`, the return and `spareCount` are safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace runtime {

class ChunkPool {
public:
    using Chunk = std::array<std::uint8_t, 4096>;
    /// Spare chunks beyond this many are freed on return.
    static constexpr std::size_t kept = 128;

    /// Gives its chunk back to the pool when destroyed.
    class Borrowed {
    public:
        Borrowed(ChunkPool& pool, std::unique_ptr<Chunk> chunk) noexcept : pool_(&pool), chunk_(std::move(chunk)) {}
        Borrowed(Borrowed&&) noexcept = default;
        Borrowed& operator=(Borrowed&& other) noexcept {
            if (chunk_) pool_->giveBack(std::move(chunk_));
            pool_ = other.pool_;
            chunk_ = std::move(other.chunk_);
            return *this;
        }
        ~Borrowed() {
            if (chunk_) pool_->giveBack(std::move(chunk_));
        }

        Chunk& operator*() const noexcept { return *chunk_; }
        Chunk* operator->() const noexcept { return chunk_.get(); }

    private:
        ChunkPool* pool_;
        std::unique_ptr<Chunk> chunk_;
    };

    ChunkPool() = default;
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    /// The process's pool.
    static ChunkPool& shared();

    Borrowed borrow();
    /// How many returned chunks wait to be borrowed again.
    std::size_t spareCount() const;

private:
    void giveBack(std::unique_ptr<Chunk> chunk) noexcept;

    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Chunk>> spare_;  // guarded by mutex_
};

}  // namespace runtime
