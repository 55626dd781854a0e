#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace loudnest {

enum class ReadStatus { Full, Stopped, Failed };

struct ReadOutcome {
    ReadStatus status;
    std::string error;  // "early eof" or the system's text when Failed
};

// Fills `buffer` from `fd` with as many reads as it takes, unless `stop_fd` turns
// readable first.
ReadOutcome read_exact(int fd, std::span<std::uint8_t> buffer, int stop_fd);

}  // namespace loudnest
