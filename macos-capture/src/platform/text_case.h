#pragma once

#include <string>
#include <string_view>

namespace loudnest::capture {

// Full Unicode lower-casing of UTF-8 text, as the platform does it for its strings.
std::string unicodeLowercased(std::string_view utf8);

}  // namespace loudnest::capture
