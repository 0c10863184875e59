/*
 * Puts GTK boxes to use as vertical and horizontal uiBox controls. Handles are turned back into
 * Box objects by dynamic_cast, so a handle of another control type fails the g_return check
 * instead of being used as a box. Padding only switches the spacing between children between 0 and
 * 6 pixels.
 */
#include "platform/ui/Control.hpp"

namespace kestrova::ui {
namespace {

// Pixels between neighbouring children of a padded box: three children get 2 × 6.
constexpr int padding = 6;

class Box final : public Control<uiBox> {
public:
    explicit Box(GtkOrientation orientation) : Control(gtk_box_new(orientation, 0)) { gtk_widget_show(widget()); }

    GtkBox* gtkBox() const noexcept { return GTK_BOX(widget()); }
};

// Null for a null handle and for a control that is not a Box.
Box* boxOf(uiBox* handle) noexcept { return dynamic_cast<Box*>(handle); }

}  // namespace
}  // namespace kestrova::ui

using kestrova::ui::boxOf;

uiBox* uiNewVerticalBox() { return new kestrova::ui::Box(GTK_ORIENTATION_VERTICAL); }

uiBox* uiNewHorizontalBox() { return new kestrova::ui::Box(GTK_ORIENTATION_HORIZONTAL); }

void uiBoxSetPadded(uiBox* box, int padded) {
    auto* self = boxOf(box);
    g_return_if_fail(self != nullptr);
    gtk_box_set_spacing(self->gtkBox(), padded != 0 ? kestrova::ui::padding : 0);
}

void uiBoxAppend(uiBox* box, uiControl* child, int stretchy) {
    auto* self = boxOf(box);
    GtkWidget* childWidget = kestrova::ui::widgetOf(child);
    g_return_if_fail(self != nullptr && childWidget != nullptr);
    // stretchy decides expand; fill is always TRUE, so a stretchy child takes all the extra space
    // it is given.
    gtk_box_pack_start(self->gtkBox(), childWidget, stretchy != 0, TRUE, 0);
}
