#pragma once

#include <string_view>

namespace loudnest {

// Writes one line to standard error, whole, even while other threads log.
void log_line(std::string_view line);

}  // namespace loudnest
