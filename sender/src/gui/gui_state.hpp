#pragma once

#include "audio/stats.hpp"
#include "common/error.hpp"
#include "core/receiver_view.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace loudnest {

// The pairing code in force, as the window shows it.
struct GuiPairing {
    std::uint64_t generation = 0;  // changes with every new code
    std::string payload;
    std::string listen_url;
};

// What the window needs from start-up; all it sees of the running service. The
// functions are safe to call from the window's thread at any time.
struct GuiState {
    std::function<GuiPairing()> pairing;
    // Replaces the pairing code and disconnects every receiver that used the old one.
    std::function<Result<void>()> new_pairing_code;
    std::function<ReceiversView()> receivers;  // connected now, and those ended within a minute
    std::optional<std::filesystem::path> status_file;
    StatsHandle stats;
    std::uint16_t port = 0;
    std::string local_ip;
};

}  // namespace loudnest
