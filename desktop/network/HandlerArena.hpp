#pragma once
/// Memory for the few completion handlers that one receive loop has in
/// flight, so the loop allocates nothing: Asio takes every operation, strand
/// entry and pool entry of a handler from the handler's associated allocator.
///
///   HandlerArena arena;
///   socket.async_receive_from(buffer, sender, boost::asio::bind_allocator(arena.allocator(), handler));
///
/// A request larger than a block, or made while every block is taken, goes
/// to the heap. The arena must outlive every handler that uses it (the
/// handler keeps its owner alive; Asio gives the memory back before it drops
/// the handler). Thread-safety: blocks are taken and given back on any
/// thread, without a lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <new>

class HandlerArena {
public:
    template <typename T>
    class Allocator {
    public:
        using value_type = T;

        explicit Allocator(HandlerArena& arena) noexcept : arena_(&arena) {}
        template <typename U>
        Allocator(const Allocator<U>& other) noexcept : arena_(other.arena_) {}

        T* allocate(std::size_t count) { return static_cast<T*>(arena_->allocate(count * sizeof(T), alignof(T))); }
        void deallocate(T* memory, std::size_t count) noexcept {
            arena_->deallocate(memory, count * sizeof(T), alignof(T));
        }

        template <typename U>
        bool operator==(const Allocator<U>& other) const noexcept {
            return arena_ == other.arena_;
        }

    private:
        template <typename U>
        friend class Allocator;
        HandlerArena* arena_;
    };

    HandlerArena() = default;
    HandlerArena(const HandlerArena&) = delete;
    HandlerArena& operator=(const HandlerArena&) = delete;

    Allocator<void> allocator() noexcept { return Allocator<void>(*this); }

    void* allocate(std::size_t size, std::size_t alignment) {
        if (size <= blockSize && alignment <= alignof(Block)) {
            for (std::size_t i = 0; i < blockCount; ++i) {
                bool taken = false;
                if (used_[i].compare_exchange_strong(taken, true, std::memory_order_acquire)) return &blocks_[i];
            }
        }
        return ::operator new(size, std::align_val_t(alignment));
    }

    void deallocate(void* memory, std::size_t, std::size_t alignment) noexcept {
        const auto* block = static_cast<const Block*>(memory);
        const std::less<const Block*> before;  // a total order, also for pointers from elsewhere
        if (!before(block, blocks_.data()) && before(block, blocks_.data() + blockCount)) {
            used_[static_cast<std::size_t>(block - blocks_.data())].store(false, std::memory_order_release);
        } else {
            ::operator delete(memory, std::align_val_t(alignment));
        }
    }

private:
    // A receive has at most its operation, or a strand entry and the strand's
    // pool entry, in flight at once.
    static constexpr std::size_t blockCount = 4;
    static constexpr std::size_t blockSize = 512;
    struct alignas(std::max_align_t) Block {
        std::byte bytes[blockSize];
    };

    std::array<Block, blockCount> blocks_;
    std::array<std::atomic<bool>, blockCount> used_{};
};
