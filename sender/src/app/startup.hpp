#pragma once

#include "audio/source_handle.hpp"
#include "common/error.hpp"
#include "core/config.hpp"
#include "gui/gui_state.hpp"
#include "service/server/http_server.hpp"

#include <boost/asio/io_context.hpp>

namespace loudnest {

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
