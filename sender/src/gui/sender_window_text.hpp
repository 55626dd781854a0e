#pragma once

#include "audio/stats.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace loudnest {

// The texts of the sender window that depend on data, kept apart from drawing.

std::string address_line(std::string_view local_ip, std::uint16_t port);
std::string audio_format_line();
std::string capture_state_line(bool running);
std::string counters_line(const AudioSourceStats& snapshot);
std::string server_stopped_line(std::string_view message);

// How full the peak bar is: the peak within 0 to 1.
float peak_fraction(float peak_level);

}  // namespace loudnest
