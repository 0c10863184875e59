// The toolkit's start on a real X display: without GL, and without touching
// the environment, which other threads may be reading by then.
#include "platform/ui/Ui.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdlib.h>

#include <vector>

#include "platform/ui/testing/UiTestSupport.hpp"

// Last: Xlib's macros clash with other headers.
#include <gdk/gdkx.h>

extern char** environ;

namespace {

// The test support prepared the environment before main, as the program does
// first thing in main, after setting a launcher's startup id.
TEST(ToolkitStart, RunsWithoutGlAndLeavesTheEnvironmentAsItIs) {
    // A private copy of the array: adding a variable would replace it, and
    // changing or removing one would write into it.
    std::vector<char*> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) variables.push_back(*entry);
    variables.push_back(nullptr);
    const std::vector<char*> before = variables;
    char** const processArray = environ;
    environ = variables.data();
    uiInitOptions options{};
    const char* error = uiInit(&options);
    const bool sameArray = environ == variables.data();
    // An added variable made the C library take the process's array for a new one: that one stays.
    if (sameArray) environ = processArray;
    ASSERT_EQ(error, nullptr) << error;
    EXPECT_TRUE(sameArray) << "a variable was added";
    EXPECT_EQ(variables, before) << "a variable was changed or removed";

    // The launcher's id went to the display, and no child will inherit it.
    EXPECT_STREQ(gdk_x11_display_get_startup_notification_id(gdk_display_get_default()),
                 kestrova::ui::testing::launcherStartupId);
    EXPECT_EQ(::getenv("DESKTOP_STARTUP_ID"), nullptr);

    GError* failure = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gdk_get_default_root_window(), &failure);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(g_error_matches(failure, GDK_GL_ERROR, GDK_GL_ERROR_NOT_AVAILABLE));
    g_clear_error(&failure);
    g_clear_object(&context);
    uiUninit();
}

}  // namespace
