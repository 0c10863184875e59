#pragma once
/// The QR symbol of a text as a square grid of modules with a light border
/// of three modules on every side.
///
///   ModuleGrid grid = encodeModuleGrid("https://kestrova.example?c=51234");
///   grid.side();          // 35 for a version 3 symbol (29 modules + 6)
///   grid.isDark(3, 3);    // the symbol's top-left finder corner: true
///
/// A grid never changes once built. Thread-safety: immutable; build on any
/// thread.

#include <cstdint>
#include <string>
#include <vector>

class ModuleGrid {
public:
    /// `dark` holds side x side cells, row after row from the top.
    ModuleGrid(int side, std::vector<std::uint8_t> dark);

    /// Cells per row and rows.
    int side() const noexcept { return side_; }
    bool isDark(int row, int cell) const noexcept { return dark_[static_cast<std::size_t>(row * side_ + cell)] != 0; }

private:
    int side_;
    std::vector<std::uint8_t> dark_;
};

/// Light modules around the symbol on every side.
inline constexpr int quietZone = 3;

/// Encodes `text` (UTF-8) at the lowest error-correction level that the
/// size allows, raised as far as the symbol permits. Raises
/// `IllegalStateException` "Failed to encode text" when it does not fit the
/// largest symbol.
ModuleGrid encodeModuleGrid(const std::string& text);
