#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loudnest {

// One receiver as the window and /receivers show it: a copy, taken at one moment.
struct ReceiverView {
    std::uint64_t id = 0;
    std::string address;
    std::uint16_t port = 0;
    std::string user_agent;
    std::chrono::system_clock::time_point connected_at;
    std::chrono::milliseconds connected_for{0};  // until now, or until it ended
    std::uint64_t chunks_sent = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t backlog_ms = 0;  // chunks behind the newest, times the chunk length
    std::optional<std::string> end_reason;
    std::chrono::milliseconds ended_ago{0};
};

struct ReceiversView {
    std::vector<ReceiverView> live;   // oldest first
    std::vector<ReceiverView> ended;  // the most recent last
};

}  // namespace loudnest
