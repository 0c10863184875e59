#pragma once
/// RAII owners for GLib resources: one object reference, one main-loop source.
///
///   GObjectRef<GdkPixbuf> pixbuf{gdk_pixbuf_new(...)};      // owns the returned reference
///   GObjectRef<GtkWidget> widget = sinkRef(gtk_label_new("text"));
///   SourceRef source{g_unix_fd_source_new(fd, G_IO_IN)};    // destroyed and released at scope end
///
/// Thread-safety: an owner is used by one thread at a time.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace kestrova::ui {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};

/// Owns one reference to a GObject.
template <typename T>
using GObjectRef = std::unique_ptr<T, GObjectUnref>;

/// Owns a new object's floating reference, or adds a reference of its own.
template <typename T>
GObjectRef<T> sinkRef(T* object) noexcept {
    if (object != nullptr) g_object_ref_sink(object);
    return GObjectRef<T>{object};
}

struct SourceDestroy {
    void operator()(GSource* source) const noexcept {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

/// Owns a main-loop source: detaches it from its context and releases it.
using SourceRef = std::unique_ptr<GSource, SourceDestroy>;

}  // namespace kestrova::ui
