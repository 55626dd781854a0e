#include "backends/pulse/pulse_server_state.hpp"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <algorithm>

namespace loudnest::helper {

namespace {

constexpr std::chrono::milliseconds connectTimeout{2000};

struct Query {
    PulseConnection& connection;
    PulseServerState state;
    // Monitors seen in the source list, by name: their channel counts.
    std::vector<std::pair<std::string, std::uint32_t>> monitors;
};

std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

void serverInfo(pa_context*, const pa_server_info* info, void* opaque) {
    auto* query = static_cast<Query*>(opaque);
    if (info != nullptr) {
        query->state.defaultSinkName = text(info->default_sink_name);
        query->state.defaultSourceName = text(info->default_source_name);
    }
    query->connection.signal();
}

void sinkInfo(pa_context*, const pa_sink_info* info, int eol, void* opaque) {
    auto* query = static_cast<Query*>(opaque);
    if (eol == 0 && info != nullptr) {
        query->state.sinks.push_back({text(info->name), text(info->description), info->channel_map.channels,
                                      text(info->monitor_source_name), 0, pa_cvolume_valid(&info->volume) != 0});
    }
    query->connection.signal();
}

void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* opaque) {
    auto* query = static_cast<Query*>(opaque);
    if (eol == 0 && info != nullptr) {
        if (info->monitor_of_sink != PA_INVALID_INDEX) {
            query->monitors.emplace_back(text(info->name), info->channel_map.channels);
        } else {
            query->state.sources.push_back({text(info->name), text(info->description), info->channel_map.channels});
        }
    }
    query->connection.signal();
}

}  // namespace

const PulseSink* PulseServerState::sinkNamed(const std::string& name) const {
    const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const PulseSink& sink) { return sink.name == name; });
    return found == sinks.end() ? nullptr : &*found;
}

const PulseSink* PulseServerState::sinkWithMonitor(const std::string& sourceName) const {
    const auto found = std::find_if(sinks.begin(), sinks.end(),
                                    [&](const PulseSink& sink) { return sink.monitorSourceName == sourceName; });
    return found == sinks.end() ? nullptr : &*found;
}

const PulseSource* PulseServerState::sourceNamed(const std::string& name) const {
    const auto found =
        std::find_if(sources.begin(), sources.end(), [&](const PulseSource& source) { return source.name == name; });
    return found == sources.end() ? nullptr : &*found;
}

std::optional<PulseServerState> readServerState(PulseConnection& connection) {
    if (connection.connect(connectTimeout)) return std::nullopt;
    Query query{connection, {}, {}};
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    connection.await(pa_context_get_server_info(context, &serverInfo, &query));
    connection.await(pa_context_get_sink_info_list(context, &sinkInfo, &query));
    connection.await(pa_context_get_source_info_list(context, &sourceInfo, &query));
    if (!connection.isReady()) return std::nullopt;
    for (PulseSink& sink : query.state.sinks) {
        for (const auto& [name, channels] : query.monitors) {
            if (name == sink.monitorSourceName) sink.monitorChannels = channels;
        }
    }
    return std::move(query.state);
}

std::optional<std::string> defaultMonitorSource(const PulseServerState& state) {
    const PulseSink* sink = state.sinkNamed(state.defaultSinkName);
    if (sink == nullptr || sink->monitorSourceName.empty()) return std::nullopt;
    return sink->monitorSourceName;
}

}  // namespace loudnest::helper
