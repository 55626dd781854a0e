#pragma once

#include "audio/source_queue.hpp"
#include "audio/stats.hpp"

namespace loudnest {

// The quiet 440 Hz tone of input mode mock, paced by a 20 ms clock.
// Runs on its own thread until the queue refuses a chunk.
void run_mock_source(SourceSender tx, StatsHandle stats);

}  // namespace loudnest
