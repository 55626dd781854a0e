#pragma once

#include "audio/stats.hpp"
#include "service/receivers/process_usage.hpp"
#include "service/receivers/receiver_registry.hpp"

#include <chrono>
#include <span>
#include <string>

namespace loudnest {

struct MetricsInput {
    const AudioSourceStats& capture;
    const ReceiverTotals& receivers;
    const ProcessUsage& process;
    RoomDelayView room = {};  // the delay timed listeners play at
    std::span<const ReceiverView> live = {};  // for codecs, rates and the timed listeners' reports
    std::uint64_t opus_packets_encoded = 0;
};

// The Prometheus text exposition format, version 0.0.4.
inline constexpr std::string_view METRICS_CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

std::string render_metrics(const MetricsInput& input);

}  // namespace loudnest
