// The queue of work for the UI thread, through uiQueueMain, uiMain and uiQuit.
#include "platform/ui/Ui.hpp"
#include "platform/ui/testing/UiTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using kestrova::ui::testing::runMainGuarded;
using kestrova::ui::testing::UiTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// Records which items ran and which were dropped.
struct Journal {
    // Ids in the order their run or discard function was called.
    std::vector<int> ran;
    std::vector<int> discarded;
};

struct Entry {
    Journal* journal;
    int id;
};

// The entry must outlive the item; its id lands in exactly one of the journal's lists, which shows
// whether it ran or was dropped.
void post(Entry& entry) {
    uiQueueMain(
        +[](void* data) {
            auto* entry = static_cast<Entry*>(data);
            entry->journal->ran.push_back(entry->id);
        },
        &entry,
        +[](void* data) {
            auto* entry = static_cast<Entry*>(data);
            entry->journal->discarded.push_back(entry->id);
        });
}

class MainQueueTest : public UiTest {};

TEST_F(MainQueueTest, ItemsPostedBeforeTheLoopRunOnceItRunsThenQuitEndsIt) {
    Journal journal;
    Entry first{&journal, 1};
    Entry second{&journal, 2};
    post(first);
    post(second);
    // The queue is open but holds its items until uiMain runs them.
    EXPECT_THAT(journal.ran, IsEmpty());

    // The marker sits behind items 1 and 2, so both run before the loop ends.
    uiQuit();
    uiMain();

    EXPECT_THAT(journal.ran, ElementsAre(1, 2));
    EXPECT_THAT(journal.discarded, IsEmpty());
}

TEST_F(MainQueueTest, NothingQueuedBehindQuitOrAfterTheLoopEverRuns) {
    Journal journal;
    Entry beforeQuit{&journal, 1};
    Entry behindQuit{&journal, 2};
    Entry afterLoop{&journal, 3};
    Entry afterUninit{&journal, 4};
    post(beforeQuit);
    uiQuit();
    // Reached only after the marker, so it is discarded when the marker closes the queue.
    post(behindQuit);

    uiMain();
    // The loop closed the queue, so this item is discarded at once on this thread.
    post(afterLoop);
    uiMain();  // a second run does nothing
    uiUninit();
    post(afterUninit);

    EXPECT_THAT(journal.ran, ElementsAre(1));
    EXPECT_THAT(journal.discarded, ElementsAre(2, 3, 4));
}

TEST_F(MainQueueTest, ItemsLeftAtUninitAreDiscardedWithoutALoop) {
    Journal journal;
    Entry waiting{&journal, 1};
    post(waiting);

    uiUninit();

    EXPECT_THAT(journal.ran, IsEmpty());
    EXPECT_THAT(journal.discarded, ElementsAre(1));
}

TEST(MainQueueWithoutUi, PostingBeforeInitDiscardsAndPostingWithoutDiscardIsHarmless) {
    Journal journal;
    Entry early{&journal, 1};
    post(early);
    // No discard function is given; the failing body shows the dropped item never runs.
    uiQueueMain(+[](void*) { FAIL() << "must not run"; }, nullptr);

    EXPECT_THAT(journal.discarded, ElementsAre(1));
}

TEST_F(MainQueueTest, ItemsFromThreeThreadsRunOnTheUiThreadOnceEachInPostingOrder) {
    constexpr int threads = 3;
    constexpr int itemsPerThread = 200;

    struct Shared {
        // 3 threads × 200 items = 600 runs before the last item posts the quit.
        std::size_t expected = threads * itemsPerThread;
        std::thread::id uiThread = std::this_thread::get_id();
        std::mutex postingMutex;
        std::vector<int> posted;  // guarded by postingMutex
        std::vector<int> ran;     // UI thread only
        bool offUiThread = false; // UI thread only
    } shared;
    struct Item {
        Shared* shared;
        int id;
    };
    std::vector<Item> items;
    for (int id = 0; id < threads * itemsPerThread; ++id) items.push_back({&shared, id});

    // The posters start once the loop runs, so items arrive while it runs.
    std::latch loopRunning{1};
    // Runs only once uiMain dispatches the queue, which releases the posters.
    uiQueueMain(+[](void* latch) { static_cast<std::latch*>(latch)->count_down(); }, &loopRunning);
    std::vector<std::jthread> posters;
    for (int thread = 0; thread < threads; ++thread) {
        posters.emplace_back([&, thread] {
            loopRunning.wait();
            for (int n = 0; n < itemsPerThread; ++n) {
                Item& item = items[thread * itemsPerThread + n];
                // Posting under the same lock that records `posted` makes its order the order the
                // queue received, which the final comparison relies on.
                std::lock_guard lock(shared.postingMutex);
                shared.posted.push_back(item.id);
                uiQueueMain(
                    +[](void* data) {
                        auto* item = static_cast<Item*>(data);
                        Shared& shared = *item->shared;
                        shared.offUiThread |= std::this_thread::get_id() != shared.uiThread;
                        shared.ran.push_back(item->id);
                        // The 600th run posts the quit marker behind every item, so all of them
                        // have run first.
                        if (shared.ran.size() == shared.expected) uiQuit();
                    },
                    &item);
            }
        });
    }

    ASSERT_TRUE(runMainGuarded());
    // Joins the posters, so none is still touching `shared` during the checks.
    posters.clear();

    EXPECT_FALSE(shared.offUiThread);
    std::lock_guard lock(shared.postingMutex);
    EXPECT_EQ(shared.ran, shared.posted);
}

}  // namespace
