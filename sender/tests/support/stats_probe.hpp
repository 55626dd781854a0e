#pragma once

#include "audio/stats.hpp"

#include <functional>

namespace loudnest::test {

// Polls the statistics until `done` holds, for at most ten seconds; the last snapshot.
AudioSourceStats wait_for_stats(SharedStats& stats, const std::function<bool(const AudioSourceStats&)>& done);

}  // namespace loudnest::test
