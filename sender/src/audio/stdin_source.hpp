#pragma once

#include "audio/source_queue.hpp"
#include "audio/stats.hpp"

namespace loudnest {

// Cuts the byte stream on `fd` into 7680-byte chunks; the partial last chunk is dropped.
void run_stdin_source(SourceSender tx, StatsHandle stats, int fd);

}  // namespace loudnest
