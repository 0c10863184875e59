/*
 * Implements the label control: a GTK label, aligned to the left and shown as soon as it is made,
 * behind the uiLabel handle.
 */
#include "platform/ui/Control.hpp"

namespace kestrova::ui {
namespace {

class Label final : public Control<uiLabel> {
public:
    explicit Label(const char* text) : Control(gtk_label_new(text)) {
        gtk_label_set_xalign(gtkLabel(), 0.0F);
        gtk_widget_show(widget());
    }

    GtkLabel* gtkLabel() const noexcept { return GTK_LABEL(widget()); }
};

}  // namespace
}  // namespace kestrova::ui

uiLabel* uiNewLabel(const char* text) {
    g_return_val_if_fail(text != nullptr, nullptr);
    return new kestrova::ui::Label(text);
}

void uiLabelSetText(uiLabel* label, const char* text) {
    // A handle of another control type casts to null, which the check below rejects.
    auto* self = dynamic_cast<kestrova::ui::Label*>(label);
    g_return_if_fail(self != nullptr && text != nullptr);
    gtk_label_set_text(self->gtkLabel(), text);
}
