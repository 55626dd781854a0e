#pragma once

#include "audio/stats.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace loudnest {

// What the page may show of the pairing secret: only the computer itself sees it.
enum class PairingVisibility { Shown, Hidden };

struct StatusPageInput {
    std::string_view qr_svg;
    std::string_view payload;
    const AudioSourceStats& snapshot;
    bool test_tone_on;
    PairingVisibility pairing;
    // The browser listener's link and its QR code; shown to the computer itself when set.
    std::string_view listen_url = {};
    std::string_view listen_qr_svg = {};
};

std::string render_status_page(const StatusPageInput& input);

std::string html_escape(std::string_view text);

}  // namespace loudnest
