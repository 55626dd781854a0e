#pragma once

#include "audio/stats.hpp"

#include <string>

namespace loudnest {

// The compact JSON health document for a statistics snapshot.
std::string render_health_json(const AudioSourceStats& snapshot);

// The first message of every stream, describing the format.
std::string render_format_message();

}  // namespace loudnest
