/*
 * Takes a snapshot of the sound server's devices and defaults and answers lookups on it. Reading
 * connects first, then under the connection's lock asks for the defaults, the sinks and the
 * sources in turn; the reply callbacks fill one shared query and signal the connection. Monitor
 * sources are kept apart from real inputs and joined to their sinks at the end. The lookups work
 * on the finished snapshot and do not ask the server again.
 */
#include "backends/pulse/pulse_server_state.hpp"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <algorithm>

namespace loudnest::helper {

namespace {

constexpr std::chrono::milliseconds connect_timeout{2000};

struct Query {
    PulseConnection& connection;
    PulseServerState state;
    // Monitors seen in the source list, by name: their channel counts.
    std::vector<std::pair<std::string, std::uint32_t>> monitors;
};

// PulseAudio may give null for a missing string, which std::string cannot be built from. The copy
// also outlives the reply, whose memory is valid during the callback only.
std::string text(const char* value) { return value == nullptr ? std::string() : std::string(value); }

void server_info(pa_context*, const pa_server_info* info, void* opaque) {
    auto* query = static_cast<Query*>(opaque);
    if (info != nullptr) {
        query->state.default_sink_name = text(info->default_sink_name);
        query->state.default_source_name = text(info->default_source_name);
    }
    query->connection.signal();
}

// Called with eol at 0 for each sink, then with a nonzero eol and no sink when the list ends or
// fails; that last call signals too, as it completes the reply.
void sink_info(pa_context*, const pa_sink_info* info, int eol, void* opaque) {
    auto* query = static_cast<Query*>(opaque);
    if (eol == 0 && info != nullptr) {
        query->state.sinks.push_back({text(info->name), text(info->description), info->channel_map.channels,
                                      text(info->monitor_source_name), 0, pa_cvolume_valid(&info->volume) != 0});
    }
    query->connection.signal();
}

void source_info(pa_context*, const pa_source_info* info, int eol, void* opaque) {
    auto* query = static_cast<Query*>(opaque);
    if (eol == 0 && info != nullptr) {
        // A valid index here means the source records a sink's output, so it is no input of its
        // own.
        if (info->monitor_of_sink != PA_INVALID_INDEX) {
            query->monitors.emplace_back(text(info->name), info->channel_map.channels);
        } else {
            query->state.sources.push_back({text(info->name), text(info->description), info->channel_map.channels});
        }
    }
    query->connection.signal();
}

}  // namespace

// The pointer leads into this state's own vector: it is good until the state goes away or its
// sinks change.
const PulseSink* PulseServerState::sink_named(const std::string& name) const {
    const auto found =
        std::find_if(sinks.begin(), sinks.end(), [&](const PulseSink& sink) { return sink.name == name; });
    return found == sinks.end() ? nullptr : &*found;
}

const PulseSink* PulseServerState::sink_with_monitor(const std::string& source_name) const {
    const auto found = std::find_if(sinks.begin(), sinks.end(),
                                    [&](const PulseSink& sink) { return sink.monitor_source_name == source_name; });
    return found == sinks.end() ? nullptr : &*found;
}

const PulseSource* PulseServerState::source_named(const std::string& name) const {
    const auto found =
        std::find_if(sources.begin(), sources.end(), [&](const PulseSource& source) { return source.name == name; });
    return found == sources.end() ? nullptr : &*found;
}

std::optional<PulseServerState> read_server_state(PulseConnection& connection) {
    if (!connection.connect(connect_timeout)) return std::nullopt;
    Query query{connection, {}, {}};
    PulseConnection::Lock lock(connection);
    pa_context* context = connection.context();
    connection.await(pa_context_get_server_info(context, &server_info, &query));
    connection.await(pa_context_get_sink_info_list(context, &sink_info, &query));
    connection.await(pa_context_get_source_info_list(context, &source_info, &query));
    // A connection lost midway can leave the lists partly filled, so none is returned rather than
    // half a snapshot.
    if (!connection.is_ready()) return std::nullopt;
    // A sink whose monitor_source_name is "out.monitor" takes 2 from the pair {"out.monitor", 2};
    // without a match its monitor_channels stays 0.
    for (PulseSink& sink : query.state.sinks) {
        for (const auto& [name, channels] : query.monitors) {
            if (name == sink.monitor_source_name) sink.monitor_channels = channels;
        }
    }
    return std::move(query.state);
}

std::optional<std::string> default_monitor_source(const PulseServerState& state) {
    const PulseSink* sink = state.sink_named(state.default_sink_name);
    if (sink == nullptr || sink->monitor_source_name.empty()) return std::nullopt;
    return sink->monitor_source_name;
}

}  // namespace loudnest::helper
