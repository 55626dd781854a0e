#pragma once

#include "common/error.hpp"
#include "core/server_error.hpp"
#include "gui/gui_state.hpp"

#include <string>

namespace loudnest {

// Runs the sender window on the calling thread until it is closed.
Result<void> run_gui(GuiState gui, ServerError server_error);

// Shows the start-up failure until the window is closed.
Result<void> run_error_gui(const std::string& message);

}  // namespace loudnest
