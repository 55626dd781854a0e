#pragma once

#include "audio/stats.hpp"
#include "service/broadcast_ring.hpp"
#include "service/test_tone.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace loudnest {

// What every request handler sees. Filled once at start and never changed: what
// changes at run time lives in the objects it points to.
struct AppState {
    std::string token;
    std::string payload;
    std::string qr_svg;
    std::string listen_url;  // the browser listener's link, token included
    std::string listen_qr_svg;
    std::shared_ptr<BroadcastRing> audio_tx;
    StatsHandle stats;
    std::optional<std::filesystem::path> status_file;
    TestToneFlag test_tone;
};

// Immutable, so handlers share it without a lock.
using SharedAppState = std::shared_ptr<const AppState>;

}  // namespace loudnest
