/*
 * Lists the sound server's devices, reads and sets its defaults, and starts captures. The device
 * calls share connection_ and each begins by reading the server's state, against which names are
 * checked. A capture runs apart from them, in a PulseRecorder wrapped by PulseCaptureStream, which
 * turns the recorder's callbacks into capture events. Device ids are server names with a prefix
 * for the kind, which has to come off again before a name goes to the server.
 */
#include "backends/pulse/pulse_backend.hpp"

#include <pulse/introspect.h>

#include <exception>

#include "backends/pulse/pulse_server_state.hpp"
#include "common/program_names.hpp"
#include "engine/capture_engine.hpp"

namespace loudnest::helper {

namespace {

// The prefixes keep a sink and a source of the same name apart, and tell set_default_device which
// list to look in.
constexpr std::string_view SINK = "sink:";
constexpr std::string_view SOURCE = "source:";

std::string shown_name(const std::string& description, const std::string& name) {
    return description.empty() ? name : description;
}

// Whatever made the read fail, the caller gets the one NO_SOUND_SERVER message.
Result<PulseServerState> server_state(PulseConnection& connection) {
    auto state = read_server_state(connection);
    if (!state) return Error(std::string(NO_SOUND_SERVER));
    return std::move(*state);
}

// The source recorded for a device's inputs: a sink's monitor, or the source itself.
std::optional<std::string> recorded_source(const PulseServerState& state, const std::string& id) {
    // For example "source:mic" gives "mic" if the server lists it, and "sink:hdmi" gives the name
    // of that sink's monitor. An unknown name, a sink without a monitor or an id with neither
    // prefix gives nothing.
    if (id.starts_with(SOURCE)) {
        const std::string name = id.substr(SOURCE.size());
        if (state.source_named(name) != nullptr) return name;
    } else if (id.starts_with(SINK)) {
        const PulseSink* sink = state.sink_named(id.substr(SINK.size()));
        if (sink != nullptr && !sink->monitor_source_name.empty()) return sink->monitor_source_name;
    }
    return std::nullopt;
}

// Lives on the stack of the caller, who must wait for the operation to end before leaving. As
// succeeded starts false, an operation that never started or was cancelled reads as a failure.
struct SetDefault {
    PulseConnection& connection;
    bool succeeded = false;
};

void default_set(pa_context*, int success, void* opaque) {
    auto* request = static_cast<SetDefault*>(opaque);
    request->succeeded = success != 0;
    // Wakes the await in set_default_device, which sleeps until it is signalled.
    request->connection.signal();
}

// The recorder's callbacks capture `this`, so the object must stay at one address;
// PulseBackend::start keeps it behind a unique_ptr.
class PulseCaptureStream final : public CaptureStream {
public:
    PulseCaptureStream(const std::string& client, PulseRecorder::Target target, CaptureCallbacks callbacks,
                       PulseRecorder::Timing timing)
        : callbacks_(std::move(callbacks)),
          recorder_(
              client, std::move(target), [this](std::span<const float> pcm) { callbacks_.on_pcm(pcm); },
              [this](const CaptureState& state) { callbacks_.on_state(capture_event::Status{state}); },
              [this](const Error& error) { callbacks_.on_state(capture_event::Stopped{error}); }, timing) {}

    Result<void> start() { return recorder_.start(); }
    CaptureState progress() const override { return capture_state::RecordingProgress{recorder_.recording()}; }

private:
    const CaptureCallbacks callbacks_;
    // Last: destroyed first, so no recorder thread reaches the callbacks once they are gone.
    PulseRecorder recorder_;
};

}  // namespace

PulseBackend::PulseBackend(PulseRecorder::Timing timing)
    : timing_(timing), connection_(std::string(CAPTURE_HELPER_NAME)) {}

Result<std::unique_ptr<CaptureStream>> PulseBackend::start(const CaptureTarget& target, CaptureCallbacks callbacks) {
    PulseRecorder::Target recorded;
    std::string client(CAPTURE_HELPER_NAME);
    if (const auto* input = std::get_if<InputDevice>(&target)) {
        client = INPUT_CAPTURE_NAME;
        // unique_id is the bare server name, without the "sink:" or "source:" prefix of a device
        // id. Without one, the server's default source is recorded.
        recorded = input->unique_id ? PulseRecorder::Target{PulseRecorder::Target::Kind::Device, *input->unique_id}
                                    : PulseRecorder::Target{PulseRecorder::Target::Kind::DefaultSource, {}};
    }
    // Copied first, because callbacks is moved into the stream below and on_state is still needed
    // after that.
    auto on_state = callbacks.on_state;
    std::unique_ptr<PulseCaptureStream> stream;
    try {
        stream = std::make_unique<PulseCaptureStream>(client, std::move(recorded), std::move(callbacks), timing_);
    } catch (const std::exception& error) {
        // The client library's main loop could not be made: no server can be reached.
        return Error(std::string(NO_SOUND_SERVER), error.what());
    }
    // On failure the stream is destroyed on return and Started is never sent.
    if (auto started = stream->start(); !started) return std::move(started).error();
    on_state(capture_event::Started{});
    return std::unique_ptr<CaptureStream>(std::move(stream));
}

Result<std::vector<AudioDevice>> PulseBackend::devices() {
    auto state = server_state(connection_);
    if (!state) return std::move(state).error();
    std::vector<AudioDevice> devices;
    for (const PulseSink& sink : state->sinks) {
        // A sink has inputs only when its monitor has both a name and at least one channel.
        devices.push_back({std::string(SINK) + sink.name, shown_name(sink.description, sink.name), sink.name,
                           !sink.monitor_source_name.empty() && sink.monitor_channels > 0, sink.channels > 0,
                           sink.has_volume});
    }
    for (const PulseSource& source : state->sources) {
        devices.push_back({std::string(SOURCE) + source.name, shown_name(source.description, source.name), source.name,
                           source.channels > 0, false, false});
    }
    return devices;
}

Result<std::optional<std::string>> PulseBackend::default_device(DeviceRole role) {
    auto state = server_state(connection_);
    if (!state) return std::move(state).error();
    std::optional<std::string> id;
    if (role != DeviceRole::Input) {
        // The server has one default sink: it serves both output roles.
        if (state->sink_named(state->default_sink_name) != nullptr) id = std::string(SINK) + state->default_sink_name;
    } else if (const PulseSink* sink = state->sink_with_monitor(state->default_source_name)) {
        // Recording a monitor is recording its sink's input side.
        id = std::string(SINK) + sink->name;
    } else if (state->source_named(state->default_source_name) != nullptr) {
        id = std::string(SOURCE) + state->default_source_name;
    }
    return id;
}

Result<void> PulseBackend::set_default_device(DeviceRole role, const std::string& id) {
    auto state = server_state(connection_);
    if (!state) return std::move(state).error();
    std::string name;
    if (role == DeviceRole::Input) {
        // A sink id is accepted as an input too: its monitor becomes the default source, and
        // default_device turns that back into the sink's id.
        const auto source = recorded_source(*state, id);
        if (!source) return Error("no input device " + id);
        name = *source;
    } else {
        if (!id.starts_with(SINK) || state->sink_named(id.substr(SINK.size())) == nullptr) {
            return Error("no output device " + id);
        }
        name = id.substr(SINK.size());
    }
    SetDefault request{connection_};
    PulseConnection::Lock lock(connection_);
    // The connection may have ended between reading the state and taking the lock, so it is
    // checked again before the context is used.
    if (!connection_.is_ready()) return Error(std::string(NO_SOUND_SERVER));
    pa_context* context = connection_.context();
    // The lock is held here as await requires; the library releases it while waiting, so
    // default_set can run.
    connection_.await(role == DeviceRole::Input
                          ? pa_context_set_default_source(context, name.c_str(), &default_set, &request)
                          : pa_context_set_default_sink(context, name.c_str(), &default_set, &request));
    if (!request.succeeded) return Error("failed to make " + name + " the default", connection_.last_error_text());
    return {};
}

}  // namespace loudnest::helper
