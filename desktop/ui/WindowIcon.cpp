/*
 * Decodes the built-in PNG bytes through a memory stream into a pixbuf and sets it as the window's
 * icon.
 */
#include "desktop/ui/WindowIcon.hpp"

#include "desktop/ui/WindowIconImage.hpp"
#include "platform/ui/GObjectRef.hpp"
#include "runtime/Errors.hpp"

#include <gtk/gtk.h>

using kestrova::ui::GObjectRef;

void setWindowIcon(uiWindow* window) {
    GtkWidget* handle = uiControlHandle(window);
    if (handle == nullptr) throw runtime::NullPointerException("setWindowIcon needs a window");
    std::span<const std::uint8_t> png = windowIconPng();
    // With a null destroy function, the stream borrows the built-in bytes and never frees them.
    GObjectRef<GInputStream> stream{g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr)};
    GObjectRef<GdkPixbuf> icon{gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)};
    gtk_window_set_icon(GTK_WINDOW(handle), icon.get());
}
