/*
 * Presents a GTK drawing area as a uiArea control whose drawing, mouse and key events go to a
 * caller's uiAreaHandler of function pointers. The constructor subscribes the widget to button,
 * motion, crossing and key events and connects each GTK signal to a static trampoline. Each
 * trampoline casts its user data back to the Area and calls the matching handler function with the
 * handler itself and the area. uiNewArea refuses a handler that lacks any of the five callbacks,
 * so the trampolines call them without checks. uiAreaQueueRedrawAll asks GTK to repaint, which
 * reaches the handler's draw through onDraw.
 */
#include "platform/ui/Control.hpp"
#include "platform/ui/DrawContext.hpp"

namespace kestrova::ui {
namespace {

/// A drawing area that forwards drawing, pointer and key events to its handler.
class Area final : public Control<uiArea> {
public:
    // Only the pointer is kept, and every trampoline dereferences it, so the handler must live as
    // long as the area.
    explicit Area(uiAreaHandler* handler) : Control(gtk_drawing_area_new()), handler_(handler) {
        // A drawing area receives none of these events by default, so without these masks the
        // button, motion, crossing and key signals below would never fire.
        gtk_widget_add_events(widget(), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                            GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                            GDK_KEY_RELEASE_MASK);
        // Key events go only to the focused widget; being focusable lets onButton take the focus
        // on a press, so the handler then gets keys.
        gtk_widget_set_can_focus(widget(), TRUE);
        g_signal_connect(widget(), "draw", G_CALLBACK(onDraw), this);
        g_signal_connect(widget(), "button-press-event", G_CALLBACK(onButton), this);
        g_signal_connect(widget(), "button-release-event", G_CALLBACK(onButton), this);
        g_signal_connect(widget(), "motion-notify-event", G_CALLBACK(onMotion), this);
        g_signal_connect(widget(), "enter-notify-event", G_CALLBACK(onCrossing), this);
        g_signal_connect(widget(), "leave-notify-event", G_CALLBACK(onCrossing), this);
        g_signal_connect(widget(), "grab-broken-event", G_CALLBACK(onGrabBroken), this);
        g_signal_connect(widget(), "key-press-event", G_CALLBACK(onKey), this);
        g_signal_connect(widget(), "key-release-event", G_CALLBACK(onKey), this);
        gtk_widget_show(widget());
    }

private:
    // The allocated size in pixels, given to the handler as the area's size in every draw and
    // mouse event.
    double width() const noexcept { return gtk_widget_get_allocated_width(widget()); }
    double height() const noexcept { return gtk_widget_get_allocated_height(widget()); }

    static gboolean onDraw(GtkWidget*, cairo_t* cairo, gpointer self) noexcept {
        auto* area = static_cast<Area*>(self);
        uiDrawContext context{cairo};
        double clipLeft = 0;
        double clipTop = 0;
        double clipRight = 0;
        double clipBottom = 0;
        // Bounding box of the region GTK asks to repaint, as two corners turned into origin and
        // size below: corners (10,20) and (50,70) give a clip 40 wide and 50 high.
        cairo_clip_extents(cairo, &clipLeft, &clipTop, &clipRight, &clipBottom);
        uiAreaDrawParams params{&context,   area->width(),       area->height(),     clipLeft,
                                clipTop,    clipRight - clipLeft, clipBottom - clipTop};
        area->handler_->draw(area->handler_, area, &params);
        // FALSE lets any other draw handlers on the widget run as well.
        return FALSE;
    }

    // At most one of down and up holds a button number; both zero means plain motion.
    void sendMouse(double x, double y, int down, int up) noexcept {
        uiAreaMouseEvent event{x, y, width(), height(), down, up};
        handler_->mouseEvent(handler_, this, &event);
    }

    static gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer self) noexcept {
        // A double click also arrives as single presses; its extra events add nothing.
        if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return FALSE;
        auto* area = static_cast<Area*>(self);
        // GDK's button number: a release of button 3 becomes down 0 and up 3.
        int button = static_cast<int>(event->button);
        bool pressed = event->type == GDK_BUTTON_PRESS;
        // Focus is taken on the press so that keys typed after clicking reach onKey.
        if (pressed) gtk_widget_grab_focus(area->widget());
        area->sendMouse(event->x, event->y, pressed ? button : 0, pressed ? 0 : button);
        return TRUE;
    }

    static gboolean onMotion(GtkWidget*, GdkEventMotion* event, gpointer self) noexcept {
        static_cast<Area*>(self)->sendMouse(event->x, event->y, 0, 0);
        return TRUE;
    }

    static gboolean onCrossing(GtkWidget*, GdkEventCrossing* event, gpointer self) noexcept {
        auto* area = static_cast<Area*>(self);
        // 1 when the pointer leaves the area, 0 when it enters.
        area->handler_->mouseCrossed(area->handler_, area, event->type == GDK_LEAVE_NOTIFY ? 1 : 0);
        return TRUE;
    }

    // The grab ends without a release event, so the handler is told the drag is over; FALSE keeps
    // GTK's own handling.
    static gboolean onGrabBroken(GtkWidget*, GdkEvent*, gpointer self) noexcept {
        auto* area = static_cast<Area*>(self);
        area->handler_->dragBroken(area->handler_, area);
        return FALSE;
    }

    static gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer self) noexcept {
        auto* area = static_cast<Area*>(self);
        // The code point of the key, 0 when the keyval has no character; the second field is 1 for
        // a release.
        uiAreaKeyEvent key{gdk_keyval_to_unicode(event->keyval), event->type == GDK_KEY_RELEASE ? 1 : 0};
        // A nonzero answer becomes TRUE and stops GTK handling the key further; zero lets the key
        // go on to the widget's parents.
        return area->handler_->keyEvent(area->handler_, area, &key) != 0 ? TRUE : FALSE;
    }

    uiAreaHandler* handler_;
};

}  // namespace
}  // namespace kestrova::ui

// Null, with a GLib warning, when the handler or any callback is missing; otherwise the area is
// deleted when GTK destroys its widget.
uiArea* uiNewArea(uiAreaHandler* handler) {
    g_return_val_if_fail(handler != nullptr && handler->draw != nullptr && handler->mouseEvent != nullptr &&
                             handler->mouseCrossed != nullptr && handler->dragBroken != nullptr &&
                             handler->keyEvent != nullptr,
                         nullptr);
    return new kestrova::ui::Area(handler);
}

void uiAreaQueueRedrawAll(uiArea* area) {
    GtkWidget* widget = kestrova::ui::widgetOf(area);
    g_return_if_fail(widget != nullptr);
    gtk_widget_queue_draw(widget);
}
