/*
 * Presents a GTK button labelled with the given text as a uiButton whose "clicked" signal calls
 * one stored callback with its data. Setting a callback replaces the previous pair, and a click
 * with none set does nothing.
 */
#include "platform/ui/Control.hpp"

namespace kestrova::ui {
namespace {

class Button final : public Control<uiButton> {
public:
    explicit Button(const char* text) : Control(gtk_button_new_with_label(text)) {
        g_signal_connect(widget(), "clicked", G_CALLBACK(onClicked), this);
        gtk_widget_show(widget());
    }

    void setOnClicked(void (*onClicked)(uiButton*, void*), void* data) noexcept {
        onClicked_ = onClicked;
        onClickedData_ = data;
    }

private:
    static void onClicked(GtkButton*, gpointer self) noexcept {
        auto* button = static_cast<Button*>(self);
        // The Button is passed as its uiButton handle, the same pointer uiNewButton returned.
        if (button->onClicked_ != nullptr) button->onClicked_(button, button->onClickedData_);
    }

    void (*onClicked_)(uiButton*, void*) = nullptr;
    void* onClickedData_ = nullptr;
};

}  // namespace
}  // namespace kestrova::ui

uiButton* uiNewButton(const char* text) {
    g_return_val_if_fail(text != nullptr, nullptr);
    return new kestrova::ui::Button(text);
}

void uiButtonOnClicked(uiButton* button, void (*f)(uiButton*, void*), void* data) {
    // dynamic_cast makes a handle of any other control fail the check instead of being treated as
    // a button.
    auto* self = dynamic_cast<kestrova::ui::Button*>(button);
    g_return_if_fail(self != nullptr);
    self->setOnClicked(f, data);
}
