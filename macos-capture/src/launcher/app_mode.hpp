#pragma once

#include <chrono>
#include <string_view>

#include "engine/capture_backend.hpp"
#include "engine/helper_process.hpp"

namespace loudnest::helper {

// Be the application the user launches: start the sender beside `executable_path` and feed it
// the capture the environment asks for, recorded through `backend`, with a status line every
// `tick_every` in the status file. Returns the process's exit status once the sender has ended.
int run_app_mode(std::string_view executable_path, CaptureBackend& backend, HelperProcess process,
                 std::chrono::milliseconds tick_every = std::chrono::seconds(1));

}  // namespace loudnest::helper
