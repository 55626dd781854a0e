#pragma once

#include <cstddef>
#include <vector>

namespace loudnest::e2e {

// The mock tone's left channel as the sender's own Opus encoder at its default rate and
// libopus's decoder make it, offline: what a page that adds nothing of its own would play.
std::vector<float> mock_tone_through_opus(std::size_t chunks);

}  // namespace loudnest::e2e
