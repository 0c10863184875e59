#pragma once
/// Internals shared by the controls: every control owns one reference to its
/// widget and is deleted when GTK destroys that widget.
///
///   class Label final : public Control<uiLabel> { ... };
///   GtkWidget* widget = widgetOf(control);
///
/// Thread-safety: UI thread only.

#include "platform/ui/GObjectRef.hpp"
#include "platform/ui/Ui.hpp"

#include <gtk/gtk.h>

namespace kestrova::ui {

/// The part every control has; deleted from the widget's "destroy" signal.
class ControlState {
public:
    ControlState(const ControlState&) = delete;
    ControlState& operator=(const ControlState&) = delete;
    virtual ~ControlState() = default;

    GtkWidget* widget() const noexcept { return widget_.get(); }

protected:
    /// Takes the new widget's floating reference (or a reference of its own
    /// for a top-level window).
    explicit ControlState(GtkWidget* widget);

private:
    static void onDestroy(GtkWidget* widget, gpointer self) noexcept;

    GObjectRef<GtkWidget> widget_;
};

/// A control of handle type `Handle` (uiWindow, uiLabel, ...).
template <typename Handle>
class Control : public Handle, public ControlState {
protected:
    explicit Control(GtkWidget* widget) : ControlState(widget) {}
};

/// The control behind a handle; null for a null handle.
ControlState* stateOf(uiControl* control) noexcept;

/// The widget behind a handle; null for a null handle.
inline GtkWidget* widgetOf(uiControl* control) noexcept {
    ControlState* state = stateOf(control);
    return state != nullptr ? state->widget() : nullptr;
}

}  // namespace kestrova::ui
