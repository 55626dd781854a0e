#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace loudnest {

// Where the QR square sits in its row and how its modules are painted, in points.
struct QrPaintGeometry {
    float side = 0;  // of the white square: the row's width, at most 320
    float leading_space = 0;  // before the square, centring it in the row
    float module = 0;  // one module, not rounded
    float origin = 0;  // from the square's corner to the quiet zone's corner, both axes
    float square = 0;  // side of a painted dark module: the module rounded up, so neighbours overlap
};

QrPaintGeometry qr_paint_geometry(float available_width, int qr_width);

// Top-left corner of a painted dark module, relative to the white square's corner.
struct QrSquare {
    float x = 0;
    float y = 0;
};

// The dark modules of a grid `qr_width` modules wide, row by row. A grid whose
// length is not qr_width squared is not a QR code and paints nothing.
std::vector<QrSquare> qr_dark_squares(const QrPaintGeometry& geometry, std::span<const std::uint8_t> qr_modules,
                                      int qr_width);

}  // namespace loudnest
