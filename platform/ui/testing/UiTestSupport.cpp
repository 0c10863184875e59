#include "platform/ui/testing/UiTestSupport.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/ui/ToolkitEnvironment.hpp"

namespace kestrova::ui::testing {
namespace {

// Test machines have no accessibility bus; without this GTK loads a bridge
// that tries to reach one and keeps what it allocated until exit. Set before
// main, while the program has one thread.
const bool accessibilityBridgeOff = g_setenv("NO_AT_BRIDGE", "1", TRUE) != FALSE;
// Started as a launcher starts the program, and prepared as the program does first thing in main.
const bool launched = ::setenv("DESKTOP_STARTUP_ID", launcherStartupId, 1) == 0;
const bool prepared = (prepareToolkitEnvironment(), true);

}  // namespace

void UiTest::SetUp() {
    uiInitOptions options{};
    const char* error = uiInit(&options);
    ASSERT_EQ(error, nullptr) << error;
}

void UiTest::TearDown() { uiUninit(); }

namespace {

/// A source that sets `expired` after ten seconds and then calls `onExpiry`.
SourceRef attachGuard(bool& expired, void (*onExpiry)()) {
    struct Guard {
        bool* expired;
        void (*onExpiry)();
    };
    SourceRef guard{g_timeout_source_new_seconds(10)};
    g_source_set_callback(
        guard.get(),
        +[](gpointer data) noexcept -> gboolean {
            auto* guard = static_cast<Guard*>(data);
            *guard->expired = true;
            guard->onExpiry();
            return G_SOURCE_REMOVE;
        },
        new Guard{&expired, onExpiry}, +[](gpointer data) noexcept { delete static_cast<Guard*>(data); });
    g_source_attach(guard.get(), nullptr);
    return guard;
}

}  // namespace

bool runMainGuarded() {
    bool expired = false;
    SourceRef guard = attachGuard(expired, +[] { uiQuit(); });
    uiMain();
    return !expired;
}

bool pumpUntil(const std::function<bool()>& done) {
    bool expired = false;
    SourceRef guard = attachGuard(expired, +[] {});
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    return done();
}

GObjectRef<GdkPixbuf> screenshot(GtkWidget* widget) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
    bool drawn = false;
    gulong handler = g_signal_connect_after(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer drawn) noexcept {
                                                *static_cast<bool*>(drawn) = true;
                                                return FALSE;
                                            }),
                                            &drawn);
    gtk_widget_show(toplevel);
    gtk_widget_queue_draw(widget);
    bool ready = pumpUntil([&] { return drawn; });
    g_signal_handler_disconnect(widget, handler);
    if (!ready) return {};

    // Windows of other test programs on the same display may cover this one,
    // so the window is drawn again into an image instead of read back.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface{
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, gtk_widget_get_allocated_width(toplevel),
                                   gtk_widget_get_allocated_height(toplevel)),
        cairo_surface_destroy};
    {
        std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cairo{cairo_create(surface.get()), cairo_destroy};
        gtk_widget_draw(toplevel, cairo.get());
    }
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &x, &y);
    return GObjectRef<GdkPixbuf>{gdk_pixbuf_get_from_surface(surface.get(), x, y, gtk_widget_get_allocated_width(widget),
                                                             gtk_widget_get_allocated_height(widget))};
}

Rgb pixelAt(GdkPixbuf* image, int x, int y) {
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    const guchar* pixel =
        pixels + y * gdk_pixbuf_get_rowstride(image) + x * gdk_pixbuf_get_n_channels(image);
    return {pixel[0], pixel[1], pixel[2]};
}

}  // namespace kestrova::ui::testing
