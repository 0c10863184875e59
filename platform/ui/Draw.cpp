// Paths of rectangles filled on cairo with a solid brush.
#include "platform/ui/DrawContext.hpp"
#include "platform/ui/Ui.hpp"

#include <glib.h>

#include <vector>

// A path only records its rectangles; each fill replays them onto the cairo context, so one path
// can be filled many times on different contexts.
struct uiDrawPath {
    struct Rectangle {
        double x;
        double y;
        double width;
        double height;
    };

    cairo_fill_rule_t fillRule;
    std::vector<Rectangle> rectangles;
    // Set by uiDrawPathEnd: from then on, adding rectangles is refused and filling is allowed.
    bool ended = false;
};

uiDrawPath* uiDrawNewPath(uiDrawFillMode fillMode) {
    // Only the winding mode is accepted; any other mode logs a critical warning and yields null.
    g_return_val_if_fail(fillMode == uiDrawFillModeWinding, nullptr);
    return new uiDrawPath{CAIRO_FILL_RULE_WINDING, {}};
}

void uiDrawPathAddRectangle(uiDrawPath* path, double x, double y, double width, double height) {
    g_return_if_fail(path != nullptr && !path->ended);
    path->rectangles.push_back({x, y, width, height});
}

void uiDrawPathEnd(uiDrawPath* path) {
    g_return_if_fail(path != nullptr);
    path->ended = true;
}

void uiDrawFill(uiDrawContext* context, uiDrawPath* path, const uiDrawBrush* brush) {
    g_return_if_fail(context != nullptr && path != nullptr && path->ended && brush != nullptr);
    g_return_if_fail(brush->type == uiDrawBrushTypeSolid);
    cairo_t* cairo = context->cairo;
    // Saving and restoring keeps the fill rule and colour from leaking into the caller's later
    // drawing, and new_path drops any path the caller left so that only these rectangles are
    // filled.
    cairo_save(cairo);
    cairo_new_path(cairo);
    for (const auto& rectangle : path->rectangles) {
        cairo_rectangle(cairo, rectangle.x, rectangle.y, rectangle.width, rectangle.height);
    }
    cairo_set_fill_rule(cairo, path->fillRule);
    cairo_set_source_rgba(cairo, brush->r, brush->g, brush->b, brush->a);
    cairo_fill(cairo);
    cairo_restore(cairo);
}

void uiDrawFreePath(uiDrawPath* path) { delete path; }
