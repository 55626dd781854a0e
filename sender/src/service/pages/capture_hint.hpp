#pragma once

#include "common/capture_state.hpp"

#include <string_view>

namespace loudnest {

// What the status page tells the user to do about a capture in `condition`, in Korean.
std::string_view capture_hint(CaptureCondition condition);

}  // namespace loudnest
