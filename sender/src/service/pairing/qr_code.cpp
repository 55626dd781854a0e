/*
 * Draws a QR grid as SVG or as terminal text. Both forms add the quiet zone, the light border
 * scanners need, on each side of the symbol. The overload that takes a payload encodes it first
 * and passes an encoding error on.
 */
#include "service/pairing/qr_code.hpp"

#include <algorithm>

namespace loudnest {

std::string render_qr_svg(const QrGrid& grid) {
    const int units = grid.width + 2 * QR_QUIET_ZONE;
    // Pixels per module, rounded up so that the image reaches 256. A grid 21 wide has 21 + 8 = 29
    // units, so s = 284 / 29 = 9 and the image is 261 pixels wide. Whole pixels keep the module
    // edges sharp.
    const int s = std::max(1, (256 + units - 1) / units);
    const std::string w = std::to_string(units * s);
    std::string svg;
    svg.reserve(256 + grid.modules.size() * 20);
    svg += "<?xml version=\"1.0\" standalone=\"yes\"?>";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" + w +
           "\" viewBox=\"0 0 " + w + " " + w + "\" shape-rendering=\"crispEdges\">";
    svg += "<rect x=\"0\" y=\"0\" width=\"" + w + "\" height=\"" + w + "\" fill=\"#fff\"/>";
    svg += "<path fill=\"#000\" d=\"";
    const std::string side = std::to_string(s);
    for (int r = 0; r < grid.width; ++r) {
        for (int c = 0; c < grid.width; ++c) {
            if (!grid.modules[static_cast<std::size_t>(r) * grid.width + c]) continue;
            const std::string x = std::to_string((c + QR_QUIET_ZONE) * s);
            const std::string y = std::to_string((r + QR_QUIET_ZONE) * s);
            // One closed square per dark module: right and down by relative steps, then back to
            // the absolute start.
            svg += 'M' + x + ' ' + y + 'h' + side + 'v' + side + 'H' + x + 'V' + y;
        }
    }
    svg += "\"/></svg>";
    return svg;
}

std::string render_qr_terminal(const QrGrid& grid) {
    const int size = grid.width + 2 * QR_QUIET_ZONE;
    // Takes coordinates that include the quiet zone; whatever falls outside the symbol counts as
    // light.
    const auto dark = [&](int r, int c) {
        r -= QR_QUIET_ZONE;
        c -= QR_QUIET_ZONE;
        if (r < 0 || c < 0 || r >= grid.width || c >= grid.width) return false;
        return grid.modules[static_cast<std::size_t>(r) * grid.width + c] != 0;
    };
    std::string text;
    // QR widths are odd, so the last line has no lower row: with size 29, r + 1 reaches 29 and
    // `dark` answers light.
    for (int r = 0; r < size; r += 2) {
        for (int c = 0; c < size; ++c) {
            // Foreground paints the upper module, background the lower one.
            text += dark(r, c) ? "\x1b[30;" : "\x1b[97;";
            text += dark(r + 1, c) ? "40m" : "107m";
            text += "\u2580";
        }
        // Colours are reset before the line break so that the background does not spill over the
        // rest of the line.
        text += "\x1b[0m\n";
    }
    return text;
}

Result<std::string> render_qr_svg(std::string_view payload) {
    auto grid = encode_qr(payload);
    if (!grid) return grid.error();
    return render_qr_svg(*grid);
}

}  // namespace loudnest
