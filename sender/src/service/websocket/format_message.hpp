#pragma once

#include "service/receivers/room_delay_choice.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace loudnest {

// The first message of every stream, describing the format. A timed stream's also says
// so and announces the room's delay; an Opus one names the codec, its rate in bit/s and
// the frames the decoded sound comes late by (the encoder's look-ahead).
std::string render_format_message(std::optional<std::chrono::milliseconds> listen_delay = std::nullopt,
                                  std::optional<std::uint32_t> opus_bitrate = std::nullopt);

// A room that chooses its delay announces each plan to its timed listeners: D as a
// function of the sender's clock, so that every page gives every chunk the same D.
std::string render_delay_message(const DelayPlan& plan);

}  // namespace loudnest
