#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <string>

namespace loudnest {

// The text of the window shown when start-up fails: the port-in-use text when the
// listener could not be bound, else the generic one; both end with the one-line details.
std::string startup_error_text(std::uint16_t port, const Error& error);

}  // namespace loudnest
