#pragma once

#include "audio/source_queue.hpp"
#include "audio/stats.hpp"
#include "core/error.hpp"

#include <cstdint>
#include <span>

namespace loudnest {

enum class ReadStatus { Full, Stopped, Failed };

struct ReadOutcome {
    ReadStatus status;
    std::string error;  // "early eof" or the system's text when Failed
};

// Fills `buffer` from `fd` with as many reads as it takes, unless `stop_fd` turns
// readable first.
ReadOutcome read_exact(int fd, std::span<std::uint8_t> buffer, int stop_fd);

// Cuts the byte stream on `fd` into 7680-byte chunks; the partial last chunk is dropped.
void run_stdin_source(SourceSender tx, StatsHandle stats, int fd);

}  // namespace loudnest
