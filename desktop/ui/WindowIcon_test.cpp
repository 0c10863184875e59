/*
 * Checks that a window gets a 256 by 256 icon with an alpha channel, and that a null window raises
 * NullPointerException.
 */
#include "desktop/ui/WindowIcon.hpp"

#include "platform/ui/testing/UiTestSupport.hpp"
#include "runtime/Errors.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

namespace {

using kestrova::ui::testing::UiTest;

class WindowIconTest : public UiTest {};

TEST_F(WindowIconTest, WindowGetsTheBuiltInSquareIcon) {
    uiWindow* window = uiNewWindow("Kestrova", 100, 100, 0);

    setWindowIcon(window);

    // Read back from the GTK window, not from the decoded bytes, so the test sees what the window
    // was given.
    GdkPixbuf* icon = gtk_window_get_icon(GTK_WINDOW(uiControlHandle(window)));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 256);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
}

TEST_F(WindowIconTest, NoWindowIsAnError) {
    EXPECT_THROW(setWindowIcon(nullptr), runtime::NullPointerException);
}

}  // namespace
