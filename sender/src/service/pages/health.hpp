#pragma once

#include "audio/stats.hpp"

#include <string>

namespace loudnest {

// The compact JSON health document for a statistics snapshot.
std::string render_health_json(const AudioSourceStats& snapshot);

}  // namespace loudnest
