#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace loudnest {

// Words of a text split at runs of Unicode white space; bytes that are not
// valid UTF-8 count as part of a word.
std::vector<std::string> split_unicode_whitespace(std::string_view text);

// The text without Unicode white space at either end.
std::string_view trim_unicode_whitespace(std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace loudnest
