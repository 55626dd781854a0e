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
    std::string monitorSourceName;
    std::uint32_t monitorChannels = 0;
    // Whether the server reports a volume for it, which clients may set.
    bool hasVolume = false;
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
    std::string defaultSinkName;
    std::string defaultSourceName;

    const PulseSink* sinkNamed(const std::string& name) const;
    const PulseSink* sinkWithMonitor(const std::string& sourceName) const;
    const PulseSource* sourceNamed(const std::string& name) const;
};

// None when the server does not answer; connects first when needed. Call without the lock.
std::optional<PulseServerState> readServerState(PulseConnection& connection);

// The source that records what the default sink plays; none without a default sink.
std::optional<std::string> defaultMonitorSource(const PulseServerState& state);

}  // namespace loudnest::helper
