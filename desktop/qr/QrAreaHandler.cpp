/*
 * Draws a module grid into a libui area and fits it there. The constructor fills the base handler
 * record with drawGrid and four callbacks that do nothing. drawGrid reads the grid that
 * installModuleGrid stored, asks moduleLayout where it goes, and fills one square per module.
 * installModuleGrid swaps the grid and queues a full redraw only while the watched area exists.
 */
#include "desktop/qr/QrAreaHandler.hpp"

#include <algorithm>

namespace {

using PathRef = std::unique_ptr<uiDrawPath, decltype(&uiDrawFreePath)>;

void fillModule(uiDrawContext* context, double x, double y, int size, const uiDrawBrush& brush) {
    // The path is freed by uiDrawFreePath when it leaves scope, after the fill.
    PathRef path{uiDrawNewPath(uiDrawFillModeWinding), uiDrawFreePath};
    uiDrawPathAddRectangle(path.get(), x, y, size, size);
    uiDrawPathEnd(path.get());
    uiDrawFill(context, path.get(), &brush);
}

void drawGrid(uiAreaHandler* base, uiArea*, uiAreaDrawParams* params) {
    // The area's handler is this record, so the base pointer is cast back to reach the grid. With
    // no grid installed, nothing is painted.
    const auto& handler = static_cast<const QrAreaHandler&>(*base);
    if (!handler.moduleGrid) return;
    const ModuleGrid& grid = *handler.moduleGrid;
    // The clip rectangle is not consulted: every draw paints the whole grid.
    const ModuleLayout layout = moduleLayout(params->areaWidth, params->areaHeight, grid.side());
    const int m = layout.moduleSize;
    for (int row = 0; row < grid.side(); ++row) {
        for (int cell = 0; cell < grid.side(); ++cell) {
            fillModule(params->context, static_cast<double>(cell * m) + layout.x0,
                       static_cast<double>(row * m) + layout.y0, m,
                       grid.isDark(row, cell) ? brushBlack : brushWhite);
        }
    }
}

void ignoreMouseEvent(uiAreaHandler*, uiArea*, uiAreaMouseEvent*) {}
void ignoreMouseCrossed(uiAreaHandler*, uiArea*, int) {}
void ignoreDragBroken(uiAreaHandler*, uiArea*) {}
int ignoreKeyEvent(uiAreaHandler*, uiArea*, uiAreaKeyEvent*) { return 0; }  // the key stays unhandled

}  // namespace

QrAreaHandler::QrAreaHandler()
    : uiAreaHandler{drawGrid, ignoreMouseEvent, ignoreMouseCrossed, ignoreDragBroken, ignoreKeyEvent} {}

ModuleLayout moduleLayout(double width, double height, int gridSide) {
    // Example: 300 x 200 with 35 modules gives side 200, module 200/35 = 5.7 truncated to 5, x0 =
    // (300-200)/2 = 50 and y0 = 0. A gridSide of 0 gives module size 0 instead of dividing by
    // zero.
    const double side = std::min(width, height);
    return {
        .moduleSize = gridSide > 0 ? static_cast<int>(side / gridSide) : 0,
        .x0 = std::max((width - height) / 2, 0.0),
        .y0 = std::max((height - width) / 2, 0.0),
    };
}

void installModuleGrid(QrAreaHandler& handler, std::unique_ptr<const ModuleGrid> grid) {
    handler.moduleGrid = std::move(grid);
    if (uiArea* area = handler.area.get()) uiAreaQueueRedrawAll(area);
}
