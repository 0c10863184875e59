/*
 * Checks the notices text format directly, then runs whole loads against a temporary notices
 * folder with small worker and I/O pools. The test finds the resulting windows among GTK's
 * toplevels by title and reads their text back through the widget tree. TearDown also checks that
 * the I/O pool has no task left.
 */
#include "desktop/notices/NoticesDialog.hpp"

#include "desktop/notices/testing/NoticesFolder.hpp"
#include "desktop/testing/TasksEnded.hpp"
#include "platform/ui/testing/UiTestSupport.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

namespace {

using com::marvolde::common::licenses::License;
using com::marvolde::common::licenses::Notice;
using runtime::ThreadPool;
using kestrova::ui::testing::pumpUntil;
using kestrova::ui::testing::runMainGuarded;
using kestrova::ui::testing::UiTest;

TEST(NoticesWindowText, BannerAddressCopyrightAndLicencePerNoticeWithThreeLineFeedsBetween) {
    const Notice first{"json", "https://a", "(c) A", License{"MIT License", "MIT text"}};
    const Notice second{"url", "https://b", "(c) B", License{"BSD 3-Clause License", "BSD text"}};

    // An empty list gives an empty string, because the loop never runs and so no banner or
    // separator is written.
    EXPECT_EQ(noticesWindowText({}), "");
    EXPECT_EQ(noticesWindowText({first}),
              "####################\n# json\n####################\n\nhttps://a\n\n(c) A\n\nMIT text");
    EXPECT_EQ(noticesWindowText({first, second}),
              "####################\n# json\n####################\n\nhttps://a\n\n(c) A\n\nMIT text"
              "\n\n\n"
              "####################\n# url\n####################\n\nhttps://b\n\n(c) B\n\nBSD text");
}

/// The notices windows open now.
std::vector<GtkWidget*> noticesWindows() {
    std::vector<GtkWidget*> windows;
    // The caller owns the returned list; the unique_ptr frees it with g_list_free on every return
    // path.
    std::unique_ptr<GList, decltype(&g_list_free)> toplevels{gtk_window_list_toplevels(), g_list_free};
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(item->data));
        if (title != nullptr && std::string_view(title) == "Open-source licenses") {
            windows.push_back(GTK_WIDGET(item->data));
        }
    }
    return windows;
}

/// The text of a notices window: window > box > scrolled window > text view.
std::string windowText(GtkWidget* window) {
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    std::unique_ptr<GList, decltype(&g_list_free)> children{gtk_container_get_children(GTK_CONTAINER(box)), g_list_free};
    // children->data is the box's first child, which works because buildNoticesWindow appends only
    // the entry to the box.
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(children->data));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves hidden characters out; the buffer's copy is g_free'd after the std::string has
    // been built from it.
    std::unique_ptr<char, decltype(&g_free)> text{gtk_text_buffer_get_text(buffer, &start, &end, FALSE), g_free};
    return text.get();
}

class NoticesDialogTest : public UiTest {
protected:
    // A file's producer ends a moment after its reader has seen the end of the file.
    void TearDown() override {
        EXPECT_TRUE(tasksEnded(io)) << "a producer still runs";
        UiTest::TearDown();
    }

    /// Starts `count` loads, waits for them, then lets the UI loop run what they posted.
    void clickAndRun(int count) {
        std::vector<runtime::Job> loads;
        for (int click = 0; click < count; ++click) loads.push_back(showNoticesDialog(source));
        // Each load is joined so that its window-building call has been posted before uiQuit is
        // called.
        for (const auto& load : loads) runtime::runBlocking(load.join());
        uiQuit();
        ASSERT_TRUE(runMainGuarded());
    }

    // The I/O pool goes first: its last readers still hand results to the workers.
    ThreadPool workers{"default", 2};
    ThreadPool io{"io", 2};
    NoticesFolder folder;
    // io fills the first dispatcher slot and workers the other three; the folder path replaces the
    // executable's folder.
    NoticesSource source{{io, workers, workers, workers}, folder.path()};
};

TEST_F(NoticesDialogTest, EachLoadOpensItsOwnWindowWithTheText) {
    folder.writeAll(R"([{"name":"json","url":"https://a","copyright":"(c) A","license":"MIT License"}])");

    // Two clicks make two separate loads, and each opens its own window even though the list is
    // the same.
    clickAndRun(2);

    auto windows = noticesWindows();
    ASSERT_EQ(windows.size(), 2U);
    EXPECT_EQ(windowText(windows[0]), "####################\n# json\n####################\n\nhttps://a\n\n(c) A\n\nMIT text");
    EXPECT_NE(gtk_window_get_icon(GTK_WINDOW(windows[0])), nullptr);

    gtk_window_close(GTK_WINDOW(windows[0]));
    // Pumps the loop until the closed window leaves the toplevel list, which the closing handler
    // allows by returning 1.
    ASSERT_TRUE(pumpUntil([] { return noticesWindows().size() == 1; }));
}

TEST_F(NoticesDialogTest, EmptyListOpensAnEmptyWindow) {
    folder.writeAll("[]");

    clickAndRun(1);

    auto windows = noticesWindows();
    ASSERT_EQ(windows.size(), 1U);
    EXPECT_EQ(windowText(windows[0]), "");
}

TEST_F(NoticesDialogTest, FailedLoadOpensNoWindow) {
    folder.writeAll("[]");
    // Removing a licence file that the load reads is expected to make the load fail even with an
    // empty list, so no window may appear.
    std::filesystem::remove(folder.path() / "notices/license_mit.txt");

    clickAndRun(1);

    EXPECT_TRUE(noticesWindows().empty());
}

}  // namespace
