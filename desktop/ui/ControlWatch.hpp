#pragma once
/// Tells code on the UI thread whether a control still exists, so that work
/// queued before a window closed never reaches its destroyed controls.
///
///   ControlWatch<uiArea> area;
///   area.watch(newArea);
///   ...
///   if (uiArea* live = area.get()) uiAreaQueueRedrawAll(live);
///
/// Thread-safety: UI thread only.

#include "platform/ui/Ui.hpp"

#include <glib-object.h>

template <typename Handle>
class ControlWatch {
public:
    ControlWatch() = default;
    ControlWatch(const ControlWatch&) = delete;
    ControlWatch& operator=(const ControlWatch&) = delete;
    ~ControlWatch() { stop(); }

    /// Watches `control` (which must exist) in place of the one watched before.
    void watch(Handle* control) {
        stop();
        GtkWidget* widget = uiControlHandle(control);
        if (widget == nullptr) return;
        control_ = control;
        widget_ = widget;
        handlerId_ = g_signal_connect(widget, "destroy", G_CALLBACK(onDestroy), this);
    }

    /// The control, or null once it has been destroyed.
    Handle* get() const noexcept { return control_; }

private:
    static void onDestroy(GtkWidget*, gpointer self) noexcept {
        auto* watch = static_cast<ControlWatch*>(self);
        watch->control_ = nullptr;
        watch->widget_ = nullptr;  // GTK drops the signal connection with the widget
    }

    void stop() noexcept {
        if (widget_ != nullptr) g_signal_handler_disconnect(widget_, handlerId_);
        control_ = nullptr;
        widget_ = nullptr;
    }

    Handle* control_ = nullptr;
    GtkWidget* widget_ = nullptr;
    gulong handlerId_ = 0;
};
