/*
 * Checks that posted items run in post order on the thread that runs the UI loop, that items which
 * never run still release their data, and that item equality compares both data and function
 * pointer.
 */
#include "desktop/ui/UpdateUiData.hpp"

#include "platform/ui/testing/UiTestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrova::ui::testing::runMainGuarded;
using kestrova::ui::testing::UiTest;

/// What the blocks saw, written on the UI thread only.
struct Seen {
    std::vector<std::string> texts;
    std::thread::id thread;
};
// Global because a block is a plain function pointer and can capture nothing; SetUp resets it for
// each test.
Seen seen;

void record(std::string text) {
    seen.texts.push_back(std::move(text));
    seen.thread = std::this_thread::get_id();
}

class UpdateUiDataTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        seen = {};
    }
};

TEST_F(UpdateUiDataTest, BlocksRunOnTheUiThreadWithTheirDataOncePostedFromAnyThread) {
    runOnUiThread(std::string("before the loop"), record);
    // Joined before the quit is posted, so this item is queued after the first one and ahead of
    // the quit.
    std::jthread([] { runOnUiThread(std::string("from another thread"), record); }).join();
    uiQuit();

    ASSERT_TRUE(runMainGuarded());

    EXPECT_EQ(seen.texts, (std::vector<std::string>{"before the loop", "from another thread"}));
    // The test's own thread runs the loop, so the blocks must have run here.
    EXPECT_EQ(seen.thread, std::this_thread::get_id());
}

TEST_F(UpdateUiDataTest, ItemsThatNeverRunReleaseTheirDataWithoutCallingTheBlock) {
    auto data = std::make_shared<int>(7);
    // Unary + turns the captureless lambda into the function pointer that runOnUiThread takes.
    auto neverCalled = +[](std::shared_ptr<int>) { ADD_FAILURE() << "block ran"; };
    uiQuit();
    runOnUiThread(data, neverCalled);  // behind the quit
    ASSERT_TRUE(runMainGuarded());
    runOnUiThread(data, neverCalled);  // after the loop
    uiUninit();
    runOnUiThread(data, neverCalled);  // after uninit

    // One owner is left, so each of the three items released its copy.
    EXPECT_EQ(data.use_count(), 1);
}

TEST(UpdateUiData, EqualWhenDataEqualAndBlockIsTheSameFunction) {
    auto first = +[](int) {};
    auto second = +[](int) {};
    EXPECT_EQ((UpdateUiData<int>{1, first}), (UpdateUiData<int>{1, first}));
    EXPECT_NE((UpdateUiData<int>{1, first}), (UpdateUiData<int>{2, first}));
    EXPECT_NE((UpdateUiData<int>{1, first}), (UpdateUiData<int>{1, second}));
}

}  // namespace
