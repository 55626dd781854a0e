#pragma once

#include "common/error.hpp"

#include <string_view>

namespace loudnest {

// Which audio source the sender runs.
enum class InputMode { Auto, Device, Mock, Stdin };

// Exactly "auto", "device", "mock" or "stdin".
Result<InputMode> parse_input_mode(std::string_view word);
std::string_view input_mode_word(InputMode mode);

}  // namespace loudnest
