#pragma once

#include "common/error.hpp"
#include "core/qr_grid.hpp"

#include <string>
#include <string_view>

namespace loudnest {

// The symbol as one-line SVG text at least 256 pixels wide.
std::string render_qr_svg(const QrGrid& grid);
Result<std::string> render_qr_svg(std::string_view payload);

// The symbol for a terminal: two module rows per line in upper-half blocks, with
// explicit black and white colours so that it scans on dark and light themes alike.
std::string render_qr_terminal(const QrGrid& grid);

}  // namespace loudnest
