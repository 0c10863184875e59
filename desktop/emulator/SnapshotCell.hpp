#pragma once
/// An immutable value published by one writer and read by many threads
/// without a lock, an allocation or a reference count.
///
///   SnapshotCell<Map> cell(std::make_unique<const Map>());
///   // any thread, on a hot path:
///   if (auto reading = cell.read(); auto* entry = reading->find(key)) use(*entry);
///   // the writer:
///   cell.publish(std::make_unique<const Map>(next));  // returns once no reader holds the old map
///
/// Reading costs two loads of the epoch, one of the value and one increment
/// and one decrement of a reader count; it never waits for the writer.
/// `publish` stores the new value, moves new readers to the other reader
/// count, and waits until the count of the epoch it left is zero: every
/// reader that could have seen the old value has then finished, so the old
/// value is deleted safely, and whatever the writer does after `publish`
/// (unplugging a device that only the old value named) can no longer overlap
/// a reader's use of it. Readers must keep `Reading`s short: the writer spins
/// (yielding) while one is held.
///
/// Why not `std::atomic<std::shared_ptr>`: in libstdc++ its load takes a spin
/// lock bit in the control block and bumps a shared reference count, so every
/// reader would serialise on one lock.
///
/// Thread-safety: `read` from any thread; `current` and `publish` from one
/// writer at a time.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

template <typename T>
class SnapshotCell {
public:
    /// A reader's hold on the value it read; the value stays alive until it ends.
    class Reading {
    public:
        Reading(const Reading&) = delete;
        Reading& operator=(const Reading&) = delete;
        ~Reading() { readers_.fetch_sub(1); }

        const T& operator*() const noexcept { return *value_; }
        const T* operator->() const noexcept { return value_; }

    private:
        friend class SnapshotCell;
        Reading(const T* value, std::atomic<std::uint32_t>& readers) noexcept : value_(value), readers_(readers) {}

        const T* value_;
        std::atomic<std::uint32_t>& readers_;
    };

    explicit SnapshotCell(std::unique_ptr<const T> initial) : value_(initial.release()) {}
    ~SnapshotCell() { delete value_.load(); }
    SnapshotCell(const SnapshotCell&) = delete;
    SnapshotCell& operator=(const SnapshotCell&) = delete;

    Reading read() const noexcept {
        for (;;) {
            const auto epoch = epoch_.load();
            auto& readers = readers_[epoch & 1].count;
            readers.fetch_add(1);
            // Still the same epoch: a writer that flips it from here on waits for us.
            if (epoch_.load() == epoch) return Reading(value_.load(), readers);
            readers.fetch_sub(1);
        }
    }

    /// The writer's own view of the current value.
    const T& current() const noexcept { return *value_.load(); }

    /// Replaces the value; returns once no reader holds the previous one, which is then deleted.
    void publish(std::unique_ptr<const T> next) {
        std::unique_ptr<const T> previous(value_.exchange(next.release()));
        const auto leftEpoch = epoch_.fetch_add(1);
        while (readers_[leftEpoch & 1].count.load() != 0) std::this_thread::yield();
    }

private:
    // Each count on a cache line of its own: the readers write them constantly.
    struct alignas(64) ReaderCount {
        std::atomic<std::uint32_t> count{0};
    };

    std::atomic<const T*> value_;
    std::atomic<std::uint32_t> epoch_{0};
    mutable std::array<ReaderCount, 2> readers_{};
};
