#pragma once

#include "audio/source_queue.hpp"
#include "audio/stats.hpp"

#include <optional>
#include <string>

namespace loudnest {

// Reads `fd` in whole chunks, counts each in `stats` and sends it on. Returns when the
// stream fails or ends, with why ("early eof" or the system's text; a partial last chunk
// is dropped), or with nothing when the receiving end is gone.
std::optional<std::string> forward_fd_chunks(int fd, SourceSender& tx, SharedStats& stats);

}  // namespace loudnest
