#pragma once

#include "audio/source_handle.hpp"
#include "audio/stats.hpp"
#include "core/config.hpp"
#include "core/error.hpp"
#include "service/http_server.hpp"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace loudnest {

// What the window needs from start-up.
struct GuiState {
    std::string payload;
    std::optional<std::filesystem::path> status_file;
    StatsHandle stats;
    std::uint16_t port = 0;
    std::string local_ip;
    std::string listen_url;
};

struct PreparedApp {
    ServerRuntime server;
    GuiState gui;
    // Stops the audio source when released; release it before the runtime.
    SourceHandle source;
};

// Brings everything to life in a fixed order: pairing, QR image, statistics, the
// audio source, fan-out and test tone on `runtime`, shared state, and the bound listener.
Result<PreparedApp> prepare_app(Config config, boost::asio::io_context& runtime);

}  // namespace loudnest
