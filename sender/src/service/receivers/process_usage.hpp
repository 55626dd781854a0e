#pragma once

#include <cstdint>
#include <optional>

namespace loudnest {

struct ProcessUsage {
    double cpu_seconds = 0.0;  // user and system time of all threads
    std::optional<std::uint64_t> resident_bytes;  // absent where the system does not tell
};

ProcessUsage process_usage();

}  // namespace loudnest
