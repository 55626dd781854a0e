#pragma once

#include "core/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace loudnest {

// Light and dark modules of a QR symbol, row by row (dark = 1).
struct QrGrid {
    int width = 0;  // N modules per side
    std::vector<std::uint8_t> modules;  // N * N entries
};

inline constexpr int QR_QUIET_ZONE = 4;

// The payload as a standard QR symbol at error-correction level M, case preserved.
Result<QrGrid> encode_qr(std::string_view text);

// The symbol as one-line SVG text at least 256 pixels wide.
std::string render_qr_svg(const QrGrid& grid);
Result<std::string> render_qr_svg(std::string_view payload);

// The symbol for a terminal: two module rows per line in upper-half blocks, with
// explicit black and white colours so that it scans on dark and light themes alike.
std::string render_qr_terminal(const QrGrid& grid);

}  // namespace loudnest
