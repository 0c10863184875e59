// Windows, boxes, labels, buttons, the text box and the drawing area on a
// real X display.
#include "platform/ui/Ui.hpp"
#include "platform/ui/testing/UiTestSupport.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace {

using kestrova::ui::testing::pixelAt;
using kestrova::ui::testing::pumpUntil;
using kestrova::ui::testing::Rgb;
using kestrova::ui::testing::screenshot;
using kestrova::ui::testing::UiTest;

class ControlsTest : public UiTest {};

/// Sets a flag when GTK destroys the widget.
void watchDestroy(uiControl* control, bool& destroyed) {
    // Connects straight to the widget's own "destroy" signal, so the flag shows GTK destroying it
    // whatever the control layer does.
    g_signal_connect(uiControlHandle(control), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer flag) noexcept { *static_cast<bool*>(flag) = true; }),
                     &destroyed);
}

/// Asks the window to close as a window manager would, and waits until the
/// closing handler has answered.
void requestClose(uiWindow* window, const int& calls) {
    // The count before closing, so the wait ends only on a new call of the handler.
    int before = calls;
    gtk_window_close(GTK_WINDOW(uiControlHandle(window)));
    ASSERT_TRUE(pumpUntil([&] { return calls > before; }));
}

TEST_F(ControlsTest, ClosingHandlerDecidesWhetherTheWindowIsDestroyed) {
    struct Closing {
        int calls = 0;
        int answer = 0;
    } closing;
    bool destroyed = false;
    uiWindow* window = uiNewWindow("Kestrova", 200, 100, 0);
    uiWindowOnClosing(
        window,
        +[](uiWindow*, void* data) {
            auto* closing = static_cast<Closing*>(data);
            ++closing->calls;
            return closing->answer;
        },
        &closing);
    watchDestroy(window, destroyed);
    uiControlShow(window);

    // The handler answers 0 here, and the window must survive the close request.
    requestClose(window, closing.calls);
    EXPECT_FALSE(destroyed);

    closing.answer = 1;
    requestClose(window, closing.calls);
    EXPECT_TRUE(destroyed);
}

TEST_F(ControlsTest, UninitDestroysWindowsStillOpenWithTheirControls) {
    bool windowDestroyed = false;
    bool labelDestroyed = false;
    uiWindow* window = uiNewWindow("Open-source licenses", 300, 200, 0);
    uiBox* box = uiNewVerticalBox();
    uiLabel* label = uiNewLabel("text");
    uiBoxAppend(box, label, 0);
    uiWindowSetChild(window, box);
    watchDestroy(window, windowDestroyed);
    watchDestroy(label, labelDestroyed);
    uiControlShow(window);

    // No window is closed by hand: uiUninit alone must destroy the window and, through it, the
    // label inside the box.
    uiUninit();

    EXPECT_TRUE(windowDestroyed);
    EXPECT_TRUE(labelDestroyed);
}

TEST_F(ControlsTest, FixedSizeMarginedWindowGivesTheStretchyChildTheSpaceLeft) {
    uiWindow* window = uiNewWindow("Kestrova", 450, 450, 0);
    uiWindowSetMargined(window, 1);
    uiWindowSetResizeable(window, 0);
    uiBox* box = uiNewVerticalBox();
    uiBoxSetPadded(box, 1);
    uiWindowSetChild(window, box);
    uiLabel* top = uiNewLabel("Scan the code using Kestrova on your phone.");
    uiBoxAppend(box, top, 0);
    uiAreaHandler handler{
        +[](uiAreaHandler*, uiArea*, uiAreaDrawParams*) {}, +[](uiAreaHandler*, uiArea*, uiAreaMouseEvent*) {},
        +[](uiAreaHandler*, uiArea*, int) {}, +[](uiAreaHandler*, uiArea*) {},
        +[](uiAreaHandler*, uiArea*, uiAreaKeyEvent*) { return 0; }};
    uiArea* area = uiNewArea(&handler);
    uiBoxAppend(box, area, 1);
    uiLabel* bottom = uiNewLabel("Connected devices: 0");
    uiBoxAppend(box, bottom, 0);
    uiLabelSetText(bottom, "Connected devices: 2");

    // Sizes are read only once the screenshot of the area has succeeded.
    ASSERT_TRUE(screenshot(uiControlHandle(area)));

    GtkWidget* windowWidget = uiControlHandle(window);
    EXPECT_EQ(gtk_widget_get_allocated_width(windowWidget), 450);
    EXPECT_EQ(gtk_widget_get_allocated_height(windowWidget), 450);
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(windowWidget)));
    int labels = gtk_widget_get_allocated_height(uiControlHandle(top)) +
                 gtk_widget_get_allocated_height(uiControlHandle(bottom));
    // The area gets what is left of 450: the 12-pixel margin above and below, two 6-pixel gaps
    // between three children and both label heights; with labels 17 high that is 450 − 24 − 12 −
    // 34 = 380.
    EXPECT_EQ(gtk_widget_get_allocated_height(uiControlHandle(area)), 450 - 2 * 12 - 2 * 6 - labels);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(uiControlHandle(bottom))), "Connected devices: 2");
}

TEST_F(ControlsTest, ButtonCallsItsHandlerWithItsData) {
    uiButton* button = uiNewButton("Open-source licenses");
    uiButton* clicked = nullptr;
    uiButtonOnClicked(
        button, +[](uiButton* button, void* data) { *static_cast<uiButton**>(data) = button; }, &clicked);

    // Emits "clicked" directly, with no pointer events on the display.
    gtk_button_clicked(GTK_BUTTON(uiControlHandle(button)));

    EXPECT_EQ(clicked, button);
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(uiControlHandle(button))), "Open-source licenses");
    uiControlDestroy(button);
}

TEST_F(ControlsTest, ReadOnlyMultilineEntryHoldsTheTextWhole) {
    uiMultilineEntry* entry = uiNewMultilineEntry();
    uiMultilineEntrySetReadOnly(entry, 1);
    // Long lines of '#', blank lines and non-ASCII characters, all of which must come back
    // unchanged from the buffer.
    const std::string text = "####################\n# One\n####################\n\nhttps://example.org\n\nü ✓";
    uiMultilineEntrySetText(entry, text.c_str());

    // The entry's widget is a GtkBin whose child is the text view that holds the buffer.
    auto* view = GTK_TEXT_VIEW(gtk_bin_get_child(GTK_BIN(uiControlHandle(entry))));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // gtk_text_buffer_get_text returns newly allocated text, which g_free releases.
    std::unique_ptr<char, decltype(&g_free)> shown{gtk_text_buffer_get_text(buffer, &start, &end, FALSE), g_free};
    EXPECT_EQ(shown.get(), text);
    EXPECT_FALSE(gtk_text_view_get_editable(view));
    EXPECT_EQ(gtk_text_view_get_wrap_mode(view), GTK_WRAP_WORD_CHAR);
    uiControlDestroy(entry);
}

/// A handler whose key answer is chosen by the test and whose draw paints
/// one black square on white.
struct TestHandler : uiAreaHandler {
    int keyAnswer = 0;
    int keys = 0;
    double drawnWidth = 0;
    double drawnHeight = 0;

    // TestHandler derives from uiAreaHandler, so each callback casts the handler pointer it gets
    // back to TestHandler to reach the fields.
    TestHandler()
        : uiAreaHandler{
              +[](uiAreaHandler* base, uiArea*, uiAreaDrawParams* params) {
                  auto* self = static_cast<TestHandler*>(base);
                  self->drawnWidth = params->areaWidth;
                  self->drawnHeight = params->areaHeight;
                  const uiDrawBrush white{uiDrawBrushTypeSolid, 1, 1, 1, 1};
                  const uiDrawBrush black{uiDrawBrushTypeSolid, 0, 0, 0, 1};
                  fill(params->context, 0, 0, params->areaWidth, params->areaHeight, white);
                  fill(params->context, 10, 20, 30, 40, black);
              },
              +[](uiAreaHandler*, uiArea*, uiAreaMouseEvent*) {}, +[](uiAreaHandler*, uiArea*, int) {},
              +[](uiAreaHandler*, uiArea*) {},
              +[](uiAreaHandler* base, uiArea*, uiAreaKeyEvent*) {
                  auto* self = static_cast<TestHandler*>(base);
                  ++self->keys;
                  return self->keyAnswer;
              }} {}

    static void fill(uiDrawContext* context, double x, double y, double width, double height,
                     const uiDrawBrush& brush) {
        // The path is built, closed with uiDrawPathEnd, filled and freed on each call.
        uiDrawPath* path = uiDrawNewPath(uiDrawFillModeWinding);
        uiDrawPathAddRectangle(path, x, y, width, height);
        uiDrawPathEnd(path);
        uiDrawFill(context, path, &brush);
        uiDrawFreePath(path);
    }
};

/// A window of the given size holding only the area.
uiArea* areaInWindow(TestHandler& handler, int width, int height) {
    uiWindow* window = uiNewWindow("area", width, height, 0);
    uiArea* area = uiNewArea(&handler);
    uiWindowSetChild(window, area);
    return area;
}

TEST_F(ControlsTest, AreaDrawsFilledPathsAtTheirPlace) {
    TestHandler handler;
    uiArea* area = areaInWindow(handler, 120, 100);

    auto image = screenshot(uiControlHandle(area));
    ASSERT_TRUE(image);

    // The area is the window's only child and the window has no margin, so the size passed to draw
    // equals the window size.
    EXPECT_EQ(handler.drawnWidth, 120);
    EXPECT_EQ(handler.drawnHeight, 100);
    const Rgb black{0, 0, 0};
    const Rgb white{255, 255, 255};
    EXPECT_EQ(pixelAt(image.get(), 10, 20), black);
    EXPECT_EQ(pixelAt(image.get(), 39, 59), black);
    EXPECT_EQ(pixelAt(image.get(), 9, 20), white);
    EXPECT_EQ(pixelAt(image.get(), 40, 59), white);
    EXPECT_EQ(pixelAt(image.get(), 39, 60), white);
}

TEST_F(ControlsTest, AreaReportsWhetherItsHandlerTookTheKey) {
    TestHandler handler;
    uiArea* area = areaInWindow(handler, 50, 50);
    ASSERT_TRUE(screenshot(uiControlHandle(area)));
    GtkWidget* widget = uiControlHandle(area);

    // Answer 0 must leave the key unhandled and answer 1 must report it handled.
    for (int answer : {0, 1}) {
        handler.keyAnswer = answer;
        std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> key{gdk_event_new(GDK_KEY_PRESS), gdk_event_free};
        // gdk_event_free releases the event's window, so the event needs a reference of its own.
        key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
        key->key.keyval = GDK_KEY_a;
        // Gives the synthetic key event the default seat's keyboard as its device.
        gdk_event_set_device(key.get(), gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));

        // Delivers the event straight to the widget and returns whether a handler took it.
        gboolean handled = gtk_widget_event(widget, key.get());

        EXPECT_EQ(handled != FALSE, answer != 0);
    }
    // Both presses reached the handler, whatever its answer.
    EXPECT_EQ(handler.keys, 2);
}

}  // namespace
