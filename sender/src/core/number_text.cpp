/*
 * Formats numbers for display, with sizes in steps of 1024.
 */
#include "core/number_text.hpp"

#include <cstdio>

namespace loudnest {

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // The unit is chosen before rounding, so 1048575 bytes read "1024.0 KB".
    if (bytes < 1048576) return fixed(static_cast<double>(bytes) / 1024.0, 1) + " KB";
    return fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
}

}  // namespace loudnest
