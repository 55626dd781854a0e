#pragma once

#include "audio/stats.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace loudnest {

// What the window needs from start-up; all it sees of the running service.
struct GuiState {
    std::string payload;
    std::optional<std::filesystem::path> status_file;
    StatsHandle stats;
    std::uint16_t port = 0;
    std::string local_ip;
    std::string listen_url;
};

}  // namespace loudnest
