#pragma once

#include "common/error.hpp"

#include <cstdint>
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

}  // namespace loudnest
