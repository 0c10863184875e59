/*
 * Encodes text with qrcodegen into buffers of the maximum size, then copies each module into a
 * zeroed grid offset by quietZone, so the border stays light.
 */
#include "desktop/qr/ModuleGrid.hpp"

#include "runtime/Errors.hpp"

#include <qrcodegen.h>

#include <array>
#include <utility>

ModuleGrid::ModuleGrid(int side, std::vector<std::uint8_t> dark) : side_(side), dark_(std::move(dark)) {}

ModuleGrid encodeModuleGrid(const std::string& text) {
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> work{};
    std::array<std::uint8_t, qrcodegen_BUFFER_LEN_MAX> symbol{};
    bool encoded = qrcodegen_encodeText(text.c_str(), work.data(), symbol.data(), qrcodegen_Ecc_LOW,
                                        qrcodegen_VERSION_MIN, qrcodegen_VERSION_MAX, qrcodegen_Mask_AUTO, true);
    if (!encoded) throw runtime::IllegalStateException("Failed to encode text");

    const int size = qrcodegen_getSize(symbol.data());
    const int side = size + 2 * quietZone;
    // side * side is computed in int; the largest symbol has 177 modules, giving 183 per side, so
    // the product stays small.
    std::vector<std::uint8_t> dark(static_cast<std::size_t>(side * side), 0);
    for (int y = quietZone; y < size + quietZone; ++y) {
        for (int x = quietZone; x < size + quietZone; ++x) {
            // Row-major with y as the row, matching isDark(row, cell); grid (3, 3) maps to module
            // (0, 0).
            dark[static_cast<std::size_t>(y * side + x)] = qrcodegen_getModule(symbol.data(), x - quietZone, y - quietZone);
        }
    }
    return ModuleGrid(side, std::move(dark));
}
