#pragma once

#include "audio/source_queue.hpp"
#include "audio/stats.hpp"
#include "core/error.hpp"

namespace loudnest {

// Captures the default input device. Returns only when it cannot capture.
Result<void> run_device_source(SourceSender tx, StatsHandle stats);

}  // namespace loudnest
