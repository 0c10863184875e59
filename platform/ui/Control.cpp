#include "platform/ui/Control.hpp"

namespace kestrova::ui {

ControlState::ControlState(GtkWidget* widget) : widget_(sinkRef(widget)) {
    g_signal_connect(widget, "destroy", G_CALLBACK(onDestroy), this);
}

void ControlState::onDestroy(GtkWidget*, gpointer self) noexcept {
    // GTK holds its own reference while it emits "destroy", so dropping ours
    // here cannot finalize the widget under it.
    delete static_cast<ControlState*>(self);
}

ControlState* stateOf(uiControl* control) noexcept {
    return dynamic_cast<ControlState*>(control);
}

}  // namespace kestrova::ui

void uiControlShow(uiControl* control) {
    GtkWidget* widget = kestrova::ui::widgetOf(control);
    g_return_if_fail(widget != nullptr);
    gtk_widget_show(widget);
}

GtkWidget* uiControlHandle(uiControl* control) {
    return kestrova::ui::widgetOf(control);
}

void uiControlDestroy(uiControl* control) {
    GtkWidget* widget = kestrova::ui::widgetOf(control);
    g_return_if_fail(widget != nullptr);
    gtk_widget_destroy(widget);
}
