#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace loudnest {

// The first message of every stream, describing the format. A timed stream's also says
// so and announces the room's delay.
std::string render_format_message(std::optional<std::chrono::milliseconds> listen_delay = std::nullopt);

}  // namespace loudnest
