/*
 * Translates between input modes and their command-line words through one table, so both
 * directions agree and a new mode needs a row there.
 */
#include "core/input_mode.hpp"

#include <array>
#include <utility>

namespace loudnest {
namespace {

constexpr std::array<std::pair<std::string_view, InputMode>, 4> kWords{{
    {"auto", InputMode::Auto},
    {"device", InputMode::Device},
    {"mock", InputMode::Mock},
    {"stdin", InputMode::Stdin},
}};

}  // namespace

Result<InputMode> parse_input_mode(std::string_view word) {
    for (const auto& [name, mode] : kWords) {
        if (name == word) return mode;
    }
    return Error("unsupported input mode: " + std::string(word));
}

std::string_view input_mode_word(InputMode mode) {
    for (const auto& [name, value] : kWords) {
        if (value == mode) return name;
    }
    // Reached only by a value without a row; the four declared modes all have one.
    return "auto";
}

}  // namespace loudnest
