#pragma once

#include <string>

namespace loudnest {

// The first message of every stream, describing the format.
std::string render_format_message();

}  // namespace loudnest
