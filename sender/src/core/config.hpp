#pragma once

#include "common/error.hpp"
#include "core/input_mode.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace loudnest {

inline constexpr std::uint16_t DEFAULT_PORT = 48100;
// How long after capture every browser listener on the timed stream plays a chunk. The
// capture and the chunk's own 20 ms take about 30 ms of it before the chunk leaves the
// sender; the rest covers the network, the page and the speaker (bench/README.md). By
// default the room chooses it from what its listeners need, starting from
// DEFAULT_LISTEN_DELAY, never below the floor nor above the ceiling: a phone whose output
// lags more than the ceiling allows plays as early as it can instead of dragging the room.
inline constexpr std::chrono::milliseconds DEFAULT_LISTEN_DELAY{150};
inline constexpr std::chrono::milliseconds MAX_LISTEN_DELAY{1000};
inline constexpr std::chrono::milliseconds AUTO_LISTEN_DELAY_FLOOR{60};
inline constexpr std::chrono::milliseconds DEFAULT_LISTEN_DELAY_MAX{500};
// The Opus rate for browser listeners that ask for it, in kbit/s: 19 times less than the
// PCM stream, and every test tone within 0.1 dB with nothing else above -60 dBFS
// (bench/README.md). Opus takes 6 to 510; below 32 music loses its top end.
inline constexpr std::uint32_t DEFAULT_LISTEN_BITRATE_KBPS = 160;
inline constexpr std::uint32_t MIN_LISTEN_BITRATE_KBPS = 32;
inline constexpr std::uint32_t MAX_LISTEN_BITRATE_KBPS = 510;

// Everything the command line can set; built once before anything starts.
struct Config {
    std::uint16_t port = DEFAULT_PORT;
    InputMode input = InputMode::Auto;
    std::optional<std::vector<std::string>> capture_command;
    std::optional<std::filesystem::path> status_file;
    bool gui = true;
    std::optional<std::chrono::milliseconds> listen_delay;  // none: the room chooses ("auto")
    std::chrono::milliseconds listen_delay_max = DEFAULT_LISTEN_DELAY_MAX;  // the ceiling of "auto"
    std::uint32_t listen_bitrate_kbps = DEFAULT_LISTEN_BITRATE_KBPS;
};

// "-h" / "--help" was given: print USAGE_TEXT and exit 0.
struct HelpRequested {};

using ParsedArgs = std::variant<Config, HelpRequested>;

extern const std::string_view USAGE_TEXT;

// The process arguments without the program path.
Result<ParsedArgs> parse_args(std::span<const std::string> args);

// Whole milliseconds from 0 to MAX_LISTEN_DELAY.
Result<std::chrono::milliseconds> parse_listen_delay(std::string_view value);
// "auto" (none), or a delay as parse_listen_delay reads it.
Result<std::optional<std::chrono::milliseconds>> parse_listen_delay_choice(std::string_view value);

// Whole kbit/s from MIN_LISTEN_BITRATE_KBPS to MAX_LISTEN_BITRATE_KBPS.
Result<std::uint32_t> parse_listen_bitrate(std::string_view value);

// Unsigned decimal port with an optional leading '+'.
Result<std::uint16_t> parse_port(std::string_view value);

}  // namespace loudnest
