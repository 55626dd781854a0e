#include "gui/windows.hpp"

#include <condition_variable>
#include <iostream>

namespace loudnest {

Result<void> run_gui(GuiState, ServerError) {
    std::cerr << "The window is not available in this build; serving without it.\n";
    // Serve until the process is ended, as --no-gui does.
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
    return {};
}

Result<void> run_error_gui(const std::string& message) { return Error(message); }

}  // namespace loudnest
