#pragma once
/// A shared pool of 4096-byte arrays for reading files chunk by chunk.
///
///   ChunkPool::Borrowed chunk = ChunkPool::shared().borrow();
///   std::size_t count = std::fread(chunk->data(), 1, chunk->size(), file);
///   // returned to the pool when `chunk` goes out of scope
///
/// Thread-safety: `borrow` and the return are safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class ChunkPool {
public:
    using Chunk = std::array<std::uint8_t, 4096>;

    /// Gives its chunk back to the pool when destroyed.
    class Borrowed {
    public:
        Borrowed(ChunkPool& pool, std::unique_ptr<Chunk> chunk) noexcept : pool_(&pool), chunk_(std::move(chunk)) {}
        Borrowed(Borrowed&&) noexcept = default;
        Borrowed& operator=(Borrowed&&) noexcept = default;
        ~Borrowed() {
            if (chunk_) pool_->giveBack(std::move(chunk_));
        }

        Chunk& operator*() const noexcept { return *chunk_; }
        Chunk* operator->() const noexcept { return chunk_.get(); }

    private:
        ChunkPool* pool_;
        std::unique_ptr<Chunk> chunk_;
    };

    /// The process's pool.
    static ChunkPool& shared();

    Borrowed borrow();

private:
    /// Spare chunks beyond this many are freed on return.
    static constexpr std::size_t kept = 8;

    void giveBack(std::unique_ptr<Chunk> chunk) noexcept;

    std::mutex mutex_;
    std::vector<std::unique_ptr<Chunk>> spare_;  // guarded by mutex_
};
