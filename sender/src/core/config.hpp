#pragma once

#include "core/error.hpp"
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
// How long after capture every browser listener on the timed stream plays a chunk.
inline constexpr std::chrono::milliseconds DEFAULT_LISTEN_DELAY{120};
inline constexpr std::chrono::milliseconds MAX_LISTEN_DELAY{150};

// Everything the command line can set; built once before anything starts.
struct Config {
    std::uint16_t port = DEFAULT_PORT;
    InputMode input = InputMode::Auto;
    std::optional<std::vector<std::string>> capture_command;
    std::optional<std::filesystem::path> status_file;
    bool gui = true;
    std::chrono::milliseconds listen_delay = DEFAULT_LISTEN_DELAY;
};

// "-h" / "--help" was given: print USAGE_TEXT and exit 0.
struct HelpRequested {};

using ParsedArgs = std::variant<Config, HelpRequested>;

extern const std::string_view USAGE_TEXT;

// The process arguments without the program path.
Result<ParsedArgs> parse_args(std::span<const std::string> args);

// Whole milliseconds from 0 to MAX_LISTEN_DELAY.
Result<std::chrono::milliseconds> parse_listen_delay(std::string_view value);

// Unsigned decimal port with an optional leading '+'.
Result<std::uint16_t> parse_port(std::string_view value);

}  // namespace loudnest
