#pragma once

#include "core/error.hpp"

#include <string>
#include <vector>

namespace loudnest {

// The capture helper's path as a one-word command, from the first place that has it.
Result<std::vector<std::string>> default_capture_command();

}  // namespace loudnest
