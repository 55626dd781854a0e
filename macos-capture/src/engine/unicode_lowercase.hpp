#pragma once

#include <string>
#include <string_view>

namespace loudnest::helper {

// Full Unicode lower-casing of UTF-8 text, in the root locale: a device name has no language.
std::string unicode_lowercase(std::string_view utf8);

}  // namespace loudnest::helper
