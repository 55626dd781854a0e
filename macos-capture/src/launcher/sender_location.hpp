#pragma once

#include <filesystem>
#include <string_view>

#include "common/program_names.hpp"

namespace loudnest::helper {

inline constexpr std::string_view SENDER_EXECUTABLE_NAME = SENDER_NAME;

// "loudnest-sender" beside the helper's real executable (symbolic links resolved), so a link to
// the helper anywhere still starts the sender installed with it. `executable_path` is the path the
// helper was started by; a bare name, found along the search path, is taken from the system.
std::filesystem::path sender_location(std::string_view executable_path);

}  // namespace loudnest::helper
