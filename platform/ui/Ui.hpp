#pragma once
/// A small window toolkit over GTK 3 with a C-style API: windows, boxes,
/// labels, buttons, a multi-line text box, a drawing area with filled paths,
/// and the main loop with a queue that carries work from other threads.
///
///   uiInitOptions options{};
///   if (const char* error = uiInit(&options)) throw std::runtime_error(error);
///   uiWindow* window = uiNewWindow("Kestrova", 450, 450, 0);
///   uiWindowOnClosing(window, +[](uiWindow*, void*) -> int { uiQuit(); return 1; }, nullptr);
///   uiControlShow(window);
///   uiMain();
///   uiUninit();
///
/// Ownership: a control appended to a box or set as a window's child belongs
/// to that parent and is destroyed with it. A window lives until
/// `uiControlDestroy`, until its closing handler returns nonzero, or until
/// `uiUninit`, which destroys every window still open. A handle is invalid
/// once its control has been destroyed.
///
/// The queue: items run on the UI thread, inside `uiMain`, one at a time, in
/// the order `uiQueueMain` received them. Items posted after `uiInit` and
/// before `uiMain` wait and run once it runs. `uiQuit` lets the items queued
/// before it run and then ends `uiMain`; nothing queued after that point ever
/// runs. Such an item, and any item posted before `uiInit` or after the loop
/// has ended, is dropped: its `discard` function (when given) is called
/// instead, so that its data can be released.
///
/// Thread-safety: every call must be made on the thread that called `uiInit`
/// (the UI thread), except `uiQueueMain`, which is safe from any thread at
/// any time, also before `uiInit` and after `uiUninit`.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

// ---- Start-up, main loop and the queue --------------------------------------

struct uiInitOptions {};

/// Starts the toolkit, as the process prepared it (without GL, with the
/// launcher's startup id: platform/ui/ToolkitEnvironment.hpp), leaving the
/// environment as it is. Returns null on success, otherwise a text that
/// tells why (owned by the toolkit; valid for the life of the process).
const char* uiInit(uiInitOptions* options);

/// Destroys every window still open, drops every queued item and stops the
/// toolkit; `uiInit` may be called again afterwards.
void uiUninit();

/// Runs the main loop on the calling thread until `uiQuit` takes effect.
/// Runs once per `uiInit`: later calls return at once.
void uiMain();

/// Ends `uiMain` once the items queued before this call have run.
void uiQuit();

/// Hands `f(data)` to the UI thread. When the item will never run, calls
/// `discard(data)` instead (on the UI thread, or on the caller's thread when
/// the loop is not accepting work).
void uiQueueMain(void (*f)(void* data), void* data, void (*discard)(void* data) = nullptr);

// ---- Controls ---------------------------------------------------------------

/// Handle of any control. Made only by the `uiNew*` calls.
struct uiControl {
    uiControl(const uiControl&) = delete;
    uiControl& operator=(const uiControl&) = delete;

protected:
    uiControl() = default;
    virtual ~uiControl() = default;
};

struct uiWindow : uiControl {};
struct uiBox : uiControl {};
struct uiLabel : uiControl {};
struct uiButton : uiControl {};
struct uiMultilineEntry : uiControl {};
struct uiArea : uiControl {};

/// Shows the control (a window appears on screen; other controls are shown
/// from the start).
void uiControlShow(uiControl* control);

/// The control's GTK widget (for a multi-line entry, its scrolled window).
GtkWidget* uiControlHandle(uiControl* control);

/// Destroys the control and every control it holds.
void uiControlDestroy(uiControl* control);

/// A top-level window whose content area is `width` x `height`. Menu bars are
/// not supported: `hasMenubar` must be 0.
uiWindow* uiNewWindow(const char* title, int width, int height, int hasMenubar);
void uiWindowSetMargined(uiWindow* window, int margined);
void uiWindowSetResizeable(uiWindow* window, int resizeable);

/// Makes `child` the window's content; a previous child returns to the caller.
void uiWindowSetChild(uiWindow* window, uiControl* child);

/// Called when the user asks to close the window; a nonzero result destroys
/// the window, zero keeps it. Without a handler the window stays open.
void uiWindowOnClosing(uiWindow* window, int (*f)(uiWindow* window, void* data), void* data);

uiBox* uiNewVerticalBox();
uiBox* uiNewHorizontalBox();
void uiBoxSetPadded(uiBox* box, int padded);

/// Adds `child` after the box's other children; stretchy children share the
/// space that the others leave.
void uiBoxAppend(uiBox* box, uiControl* child, int stretchy);

uiLabel* uiNewLabel(const char* text);
void uiLabelSetText(uiLabel* label, const char* text);

uiButton* uiNewButton(const char* text);
void uiButtonOnClicked(uiButton* button, void (*f)(uiButton* button, void* data), void* data);

/// A scrolled text box whose lines wrap at word boundaries.
uiMultilineEntry* uiNewMultilineEntry();
void uiMultilineEntrySetReadOnly(uiMultilineEntry* entry, int readOnly);
void uiMultilineEntrySetText(uiMultilineEntry* entry, const char* text);

// ---- Drawing area -----------------------------------------------------------

struct uiDrawContext;
struct uiDrawPath;

struct uiAreaDrawParams {
    uiDrawContext* context;
    double areaWidth;
    double areaHeight;
    /// The part that needs painting; painting outside it is harmless.
    double clipX;
    double clipY;
    double clipWidth;
    double clipHeight;
};

struct uiAreaMouseEvent {
    double x;
    double y;
    double areaWidth;
    double areaHeight;
    /// The button pressed or released (1 = left), or 0.
    int down;
    int up;
};

struct uiAreaKeyEvent {
    /// The key's character, or 0 for keys without one.
    char32_t key;
    /// 1 for a release, 0 for a press.
    int up;
};

/// The callbacks of a drawing area, in this order. All run on the UI thread;
/// a nonzero result of `keyEvent` marks the key as handled. The record must
/// outlive the area; it may be the first base of a larger record.
struct uiAreaHandler {
    void (*draw)(uiAreaHandler* handler, uiArea* area, uiAreaDrawParams* params);
    void (*mouseEvent)(uiAreaHandler* handler, uiArea* area, uiAreaMouseEvent* event);
    void (*mouseCrossed)(uiAreaHandler* handler, uiArea* area, int left);
    void (*dragBroken)(uiAreaHandler* handler, uiArea* area);
    int (*keyEvent)(uiAreaHandler* handler, uiArea* area, uiAreaKeyEvent* event);
};

uiArea* uiNewArea(uiAreaHandler* handler);

/// Asks for the whole area to be drawn again.
void uiAreaQueueRedrawAll(uiArea* area);

enum uiDrawFillMode : int {
    uiDrawFillModeWinding,
};

enum uiDrawBrushType : int {
    uiDrawBrushTypeSolid,
};

/// A solid colour, each component from 0 to 1.
struct uiDrawBrush {
    uiDrawBrushType type;
    double r;
    double g;
    double b;
    double a;
};

/// A path is built (rectangles added), ended, filled any number of times and
/// freed.
uiDrawPath* uiDrawNewPath(uiDrawFillMode fillMode);
void uiDrawPathAddRectangle(uiDrawPath* path, double x, double y, double width, double height);
void uiDrawPathEnd(uiDrawPath* path);
void uiDrawFill(uiDrawContext* context, uiDrawPath* path, const uiDrawBrush* brush);
void uiDrawFreePath(uiDrawPath* path);
