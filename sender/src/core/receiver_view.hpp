#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loudnest {

// What a timed browser listener last said about its playback.
struct ListenerReport {
    double offset_error_ms = 0;  // how far from the room's target instant it plays, either way
    double output_latency_ms = 0;  // what it subtracts for its output path
    std::uint64_t underruns = 0;  // since it started playing
    bool holds_delay = true;  // false while its chunks come too late for the room's delay
    std::optional<double> needed_delay_ms;  // the shortest room delay it kept to lately
};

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
    bool timed = false;  // a browser listener on the timed stream
    std::string codec;  // what its chunk messages carry: "pcm_f32le" or "opus"
    std::uint64_t bytes_per_second = 0;  // chunk frames sent, on average since it connected
    std::optional<ListenerReport> report;  // its latest, once it sent one
    std::chrono::milliseconds report_age{0};
    std::optional<std::string> end_reason;
    std::chrono::milliseconds ended_ago{0};
};

// The delay every timed listener plays at, and what sets it.
struct RoomDelayView {
    double delay_ms = 0;  // now
    bool automatic = false;  // chosen from the listeners' needs, not fixed on the command line
    double ceiling_ms = 0;
    std::optional<std::uint64_t> set_by;  // the receiver whose need sets it
    std::vector<std::uint64_t> above_ceiling;  // receivers that need more than the ceiling allows
};

struct ReceiversView {
    std::vector<ReceiverView> live;  // oldest first
    std::vector<ReceiverView> ended;  // the most recent last
    RoomDelayView room;
};

}  // namespace loudnest
