#pragma once

#include "audio/stats.hpp"

#include <filesystem>
#include <optional>

namespace loudnest {

// Folds the capture helper's status file into a statistics copy: its trimmed text
// becomes the last error, and anything but an "ok:" line means not running.
// A missing, unreadable or non-UTF-8 file changes nothing.
void apply_external_status(AudioSourceStats& snapshot, const std::optional<std::filesystem::path>& status_file);

}  // namespace loudnest
