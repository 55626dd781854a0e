#pragma once

#include <chrono>
#include <cstdint>

namespace loudnest {

// The sender's clock as listeners see it: the monotonic clock in whole microseconds.
inline std::int64_t sender_time_us(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

}  // namespace loudnest
