#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

namespace loudnest::e2e {

// What reached the speaker: the private daemon's sink monitor recorded by parec at 48 kHz
// while `meanwhile` runs for `duration` (a browser's pump, so the page keeps playing).
// Returns the left channel.
std::vector<float> record_sink(const std::filesystem::path& dir, std::chrono::milliseconds duration,
                               const std::function<void(std::chrono::milliseconds)>& meanwhile);

}  // namespace loudnest::e2e
