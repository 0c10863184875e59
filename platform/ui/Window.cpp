/*
 * Implements the uiWindow C functions on a GTK top-level window held by a Control. Each Window
 * adds itself to a process-wide list when it is built and removes itself in its destructor, which
 * lets destroyOpenWindows destroy whatever is still open. The C functions turn a handle back into
 * a Window with a dynamic_cast and return early, through GLib's precondition macros, when it is
 * not one. Whether a close request really closes the window is decided in the delete-event handler
 * by the callback set through uiWindowOnClosing.
 */
#include "platform/ui/Control.hpp"
#include "platform/ui/OpenWindows.hpp"

#include <algorithm>
#include <vector>

namespace kestrova::ui {
namespace {

constexpr int marginWidth = 12;

class Window;

/// UI thread only, so no lock.
std::vector<Window*>& openWindows() {
    // Function-local static, built on first use, so it exists before the first Window registers
    // and needs no separate set-up call.
    static std::vector<Window*> windows;
    return windows;
}

class Window final : public Control<uiWindow> {
public:
    Window(const char* title, int width, int height) : Control(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_title(gtkWindow(), title);
        gtk_window_set_default_size(gtkWindow(), width, height);
        // this is passed as the signal's user data, so the Window must outlive its widget's
        // delete-event connection; destroying the widget deletes the object.
        g_signal_connect(widget(), "delete-event", G_CALLBACK(onDeleteEvent), this);
        openWindows().push_back(this);
    }

    // Keeps the list free of deleted objects; destroyOpenWindows depends on this to make its loop
    // end.
    ~Window() override { std::erase(openWindows(), this); }

    GtkWindow* gtkWindow() const noexcept { return GTK_WINDOW(widget()); }

    void setOnClosing(int (*onClosing)(uiWindow*, void*), void* data) noexcept {
        onClosing_ = onClosing;
        onClosingData_ = data;
    }

private:
    static gboolean onDeleteEvent(GtkWidget* widget, GdkEvent*, gpointer self) noexcept {
        auto* window = static_cast<Window*>(self);
        // Without a callback, or when it returns 0, the window stays open. For example,
        // uiWindowOnClosing with a function returning 1 lets the window close.
        if (window->onClosing_ != nullptr && window->onClosing_(window, window->onClosingData_) != 0) {
            gtk_widget_destroy(widget);  // deletes the window object
        }
        return TRUE;  // the handler decided; GTK's default would destroy it
    }

    int (*onClosing_)(uiWindow*, void*) = nullptr;
    void* onClosingData_ = nullptr;
};

// Gives null for a null handle and for a handle that is not a Window.
Window* windowOf(uiWindow* handle) noexcept { return dynamic_cast<Window*>(handle); }

}  // namespace

void destroyOpenWindows() {
    // Each destruction removes the window from the list.
    while (!openWindows().empty()) gtk_widget_destroy(openWindows().back()->widget());
}

}  // namespace kestrova::ui

using kestrova::ui::windowOf;

uiWindow* uiNewWindow(const char* title, int width, int height, int hasMenubar) {
    // A nonzero hasMenubar is refused with null just like a null title.
    g_return_val_if_fail(title != nullptr && hasMenubar == 0, nullptr);
    return new kestrova::ui::Window(title, width, height);
}

void uiWindowSetMargined(uiWindow* window, int margined) {
    auto* self = windowOf(window);
    g_return_if_fail(self != nullptr);
    // Sets the border to marginWidth (12) pixels when margined is nonzero, otherwise to 0.
    gtk_container_set_border_width(GTK_CONTAINER(self->widget()), margined != 0 ? kestrova::ui::marginWidth : 0);
}

void uiWindowSetResizeable(uiWindow* window, int resizeable) {
    auto* self = windowOf(window);
    g_return_if_fail(self != nullptr);
    gtk_window_set_resizable(self->gtkWindow(), resizeable != 0);
}

void uiWindowSetChild(uiWindow* window, uiControl* child) {
    auto* self = windowOf(window);
    GtkWidget* childWidget = kestrova::ui::widgetOf(child);
    g_return_if_fail(self != nullptr && childWidget != nullptr);
    GtkContainer* container = GTK_CONTAINER(self->widget());
    // The window holds at most one child, so any earlier child is removed before the new one is
    // added.
    if (GtkWidget* previous = gtk_bin_get_child(GTK_BIN(container))) gtk_container_remove(container, previous);
    gtk_container_add(container, childWidget);
}

void uiWindowOnClosing(uiWindow* window, int (*f)(uiWindow*, void*), void* data) {
    auto* self = windowOf(window);
    g_return_if_fail(self != nullptr);
    self->setOnClosing(f, data);
}
