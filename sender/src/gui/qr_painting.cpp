/*
 * Computes where a QR code and its dark modules go, without drawing anything. The caller gets the
 * geometry first and passes it back with the same width to obtain the squares.
 */
#include "gui/qr_painting.hpp"

#include "core/qr_grid.hpp"

#include <algorithm>
#include <cmath>

namespace loudnest {
namespace {

constexpr float MAX_SIDE = 320.0f;

}  // namespace

QrPaintGeometry qr_paint_geometry(float available_width, int qr_width) {
    QrPaintGeometry g;
    g.side = std::min(available_width, MAX_SIDE);
    g.leading_space = std::max((available_width - g.side) / 2.0f, 0.0f);
    // With 400 points available, 25 modules and a quiet zone of 4, side is 320, leading space 40,
    // units 33, module about 9.7 and square 10.
    const int units = qr_width + 2 * QR_QUIET_ZONE;
    g.module = g.side / static_cast<float>(units);
    g.origin = (g.side - static_cast<float>(units) * g.module) / 2.0f;
    g.square = std::ceil(g.module);
    return g;
}

std::vector<QrSquare> qr_dark_squares(const QrPaintGeometry& geometry, std::span<const std::uint8_t> qr_modules,
                                      int qr_width) {
    std::vector<QrSquare> squares;
    if (qr_width <= 0 || qr_modules.size() != static_cast<std::size_t>(qr_width) * static_cast<std::size_t>(qr_width))
        return squares;
    for (int r = 0; r < qr_width; ++r) {
        for (int c = 0; c < qr_width; ++c) {
            if (!qr_modules[static_cast<std::size_t>(r) * static_cast<std::size_t>(qr_width) + c]) continue;
            // Positions use the unrounded module, so rounding never adds up across a row.
            squares.push_back({geometry.origin + static_cast<float>(c + QR_QUIET_ZONE) * geometry.module,
                               geometry.origin + static_cast<float>(r + QR_QUIET_ZONE) * geometry.module});
        }
    }
    return squares;
}

}  // namespace loudnest
