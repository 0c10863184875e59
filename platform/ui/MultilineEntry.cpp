/*
 * Implements the multi-line entry: a scrolled window that owns a word-wrapping text view, behind
 * the uiMultilineEntry handle. The scrolled window is the control's widget, and the C functions
 * reach the text view through entryOf, a checked downcast that yields null for any other control.
 */
#include "platform/ui/Control.hpp"

namespace kestrova::ui {
namespace {

/// A text view inside a scrolled window; the scrolled window is the control's
/// widget and owns the text view.
class MultilineEntry final : public Control<uiMultilineEntry> {
public:
    MultilineEntry() : Control(gtk_scrolled_window_new(nullptr, nullptr)), textView_(gtk_text_view_new()) {
        // Lines wrap, so there is never a horizontal scroll bar; the vertical one appears only
        // when the text overflows.
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget()), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget()), GTK_SHADOW_IN);
        gtk_text_view_set_wrap_mode(textView(), GTK_WRAP_WORD_CHAR);
        // The container takes the text view's floating reference, so textView_ holds no reference
        // of its own.
        gtk_container_add(GTK_CONTAINER(widget()), textView_);
        gtk_widget_show(textView_);
        gtk_widget_show(widget());
    }

    GtkTextView* textView() const noexcept { return GTK_TEXT_VIEW(textView_); }

private:
    GtkWidget* textView_;  // owned by the scrolled window
};

MultilineEntry* entryOf(uiMultilineEntry* handle) noexcept { return dynamic_cast<MultilineEntry*>(handle); }

}  // namespace
}  // namespace kestrova::ui

using kestrova::ui::entryOf;

uiMultilineEntry* uiNewMultilineEntry() { return new kestrova::ui::MultilineEntry(); }

void uiMultilineEntrySetReadOnly(uiMultilineEntry* entry, int readOnly) {
    auto* self = entryOf(entry);
    g_return_if_fail(self != nullptr);
    // readOnly 0 makes the view editable, and any nonzero value makes it read-only.
    gtk_text_view_set_editable(self->textView(), readOnly == 0);
}

void uiMultilineEntrySetText(uiMultilineEntry* entry, const char* text) {
    auto* self = entryOf(entry);
    g_return_if_fail(self != nullptr && text != nullptr);
    // The length -1 tells GTK to read the text up to its terminating nul.
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(self->textView()), text, -1);
}
