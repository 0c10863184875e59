#pragma once
/// The drawing area of the pairing QR code: its handler record with the five
/// area callbacks, the grid it shows, and the arithmetic that fits the grid
/// into the area.
///
///   QrAreaHandler handler;                  // callbacks set, no grid yet
///   uiArea* area = uiNewArea(&handler);
///   handler.area.watch(area);
///   installModuleGrid(handler, std::make_unique<const ModuleGrid>(grid));
///
/// Every draw paints the whole grid, one path and one fill per module, with
/// square modules of a whole number of units, centred along the longer side.
///
/// Thread-safety: UI thread only; the record must outlive its area.

#include "desktop/qr/ModuleGrid.hpp"
#include "desktop/ui/ControlWatch.hpp"
#include "platform/ui/Ui.hpp"

#include <memory>

struct QrAreaHandler : uiAreaHandler {
    QrAreaHandler();

    /// The grid on show; empty until the first install.
    std::unique_ptr<const ModuleGrid> moduleGrid;
    /// The area that shows it, while that area exists.
    ControlWatch<uiArea> area;
};

inline constexpr uiDrawBrush brushBlack{uiDrawBrushTypeSolid, 0.0, 0.0, 0.0, 1.0};
inline constexpr uiDrawBrush brushWhite{uiDrawBrushTypeSolid, 1.0, 1.0, 1.0, 1.0};

/// Where the grid goes in an area of `width` x `height` units.
struct ModuleLayout {
    /// Module side: the smaller of width and height over the grid's side,
    /// truncated to a whole number (0 when the area is smaller than the grid).
    int moduleSize;
    /// Left and top offsets: half the surplus of the longer side, else 0.
    double x0;
    double y0;

    bool operator==(const ModuleLayout&) const = default;
};
ModuleLayout moduleLayout(double width, double height, int gridSide);

/// Shows `grid` in place of the grid before (which is freed) and asks the
/// area, if it still exists, to draw again.
void installModuleGrid(QrAreaHandler& handler, std::unique_ptr<const ModuleGrid> grid);
