#pragma once

#include <functional>
#include <optional>
#include <string>

#include "engine/output.hpp"

namespace loudnest::helper {

// What the helper takes from its process: standard error, the way out, the environment.
struct HelperProcess {
    Output* standard_error = nullptr;
    // Ends the process with the status; does not return in a real process.
    std::function<void(int status)> exit;
    std::function<std::optional<std::string>(const std::string& name)> environment_value;
};

// The running process: `standard_error` as given, the real exit and environment.
HelperProcess current_process(Output& standard_error);

}  // namespace loudnest::helper
