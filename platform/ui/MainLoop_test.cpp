// The toolkit's start on a real X display: GL stays off for this process only.
#include "platform/ui/Ui.hpp"
#include "platform/ui/testing/UiTestSupport.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

using kestrova::ui::testing::UiTest;

class MainLoopTest : public UiTest {};

TEST_F(MainLoopTest, TheToolkitRunsWithoutGlAndChildrenStartedLaterGetTheEnvironmentAsItWas) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_window_create_gl_context(gdk_get_default_root_window(), &error);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(g_error_matches(error, GDK_GL_ERROR, GDK_GL_ERROR_NOT_AVAILABLE));
    g_clear_error(&error);
    g_clear_object(&context);

    EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
    std::string shell = "sh";
    std::string option = "-c";
    std::string script = "echo \"${GDK_GL-unset}\"";
    char* arguments[] = {shell.data(), option.data(), script.data(), nullptr};
    gchar* output = nullptr;
    ASSERT_TRUE(g_spawn_sync(nullptr, arguments, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &output, nullptr,
                             nullptr, nullptr));
    EXPECT_STREQ(output, "unset\n");
    g_free(output);
}

}  // namespace
