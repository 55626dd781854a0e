#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/pulse/pulse_connection.hpp"

namespace loudnest::helper {

struct PulseSink {
    std::string name;
    std::string description;
    std::uint32_t channels = 0;
    std::string monitor_source_name;
    std::uint32_t monitor_channels = 0;
    // Whether the server reports a volume for it, which clients may set.
    bool has_volume = false;
};

// A source that is not the monitor of a sink.
struct PulseSource {
    std::string name;
    std::string description;
    std::uint32_t channels = 0;
};

// The server's devices and defaults at one moment, in the server's own order.
struct PulseServerState {
    std::vector<PulseSink> sinks;
    std::vector<PulseSource> sources;
    std::string default_sink_name;
    std::string default_source_name;

    const PulseSink* sink_named(const std::string& name) const;
    const PulseSink* sink_with_monitor(const std::string& source_name) const;
    const PulseSource* source_named(const std::string& name) const;
};

// None when the server does not answer; connects first when needed. Call without the lock.
std::optional<PulseServerState> read_server_state(PulseConnection& connection);

// The source that records what the default sink plays; none without a default sink.
std::optional<std::string> default_monitor_source(const PulseServerState& state);

}  // namespace loudnest::helper
