#include "desktop/emulator/SnapshotCell.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A value that knows whether it is still alive: a reader that sees a dead
// one has read freed memory (ASan reports it too).
struct Tracked {
    explicit Tracked(int generation) : generation(generation) {}
    ~Tracked() { alive = false; }
    int generation;
    std::atomic<bool> alive{true};
};

TEST(SnapshotCellTest, ReadersSeeTheLatestValue) {
    SnapshotCell<Tracked> cell(std::make_unique<Tracked>(0));
    EXPECT_EQ(cell.read()->generation, 0);
    cell.publish(std::make_unique<Tracked>(1));
    EXPECT_EQ(cell.read()->generation, 1);
    EXPECT_EQ(cell.current().generation, 1);
}

// Readers on several threads hold values while the writer replaces them; the
// writer's publish must not return (and delete) while one is held.
TEST(SnapshotCellTest, NoReaderEverHoldsADeletedValue) {
    SnapshotCell<Tracked> cell(std::make_unique<Tracked>(0));
    std::atomic<bool> stop{false};
    std::atomic<int> deadSeen{0};
    std::atomic<int> readingsDone{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                auto reading = cell.read();
                int before = reading->generation;
                std::this_thread::yield();
                if (!reading->alive || reading->generation != before) ++deadSeen;
                ++readingsDone;
            }
        });
    }
    for (int generation = 1; generation <= 2000; ++generation) {
        cell.publish(std::make_unique<Tracked>(generation));
    }
    while (readingsDone < 1000) std::this_thread::yield();
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(deadSeen, 0);
    EXPECT_EQ(cell.current().generation, 2000);
}

}  // namespace
