#include "backends/pulse/pulse_recorder.hpp"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <array>

#include "backends/pulse/pulse_server_state.hpp"

namespace loudnest::helper {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<float, 960> silenceBlock{};

std::string shownName(const std::string& description, const std::string& name) {
    return description.empty() ? name : description;
}

// A source as users read it: a sink's monitor by its sink, any other by its own name.
std::string recordedWhat(const PulseServerState& state, const std::string& source) {
    if (const PulseSink* sink = state.sinkWithMonitor(source)) {
        return "the monitor of " + shownName(sink->description, sink->name);
    }
    if (const PulseSource* found = state.sourceNamed(source)) return shownName(found->description, found->name);
    return source;
}

}  // namespace

PulseRecorder::PulseRecorder(std::string clientName, Target target, Deliver deliver, Report report, GiveUp giveUp,
                             Timing timing)
    : target_(std::move(target)),
      deliver_(std::move(deliver)),
      report_(std::move(report)),
      giveUp_(std::move(giveUp)),
      timing_(timing),
      connection_(std::make_unique<PulseConnection>(std::move(clientName))) {
    connection_->setOnLost([this] { markLost(); });
}

PulseRecorder::~PulseRecorder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (supervisor_.joinable()) supervisor_.join();
    if (pacer_.joinable()) pacer_.join();
    PulseConnection::Lock lock(*connection_);
    closeStream();
}

std::optional<Error> PulseRecorder::start() {
    if (auto error = establish()) {
        if (error->message() == NO_SOUND_SERVER) return error;
        return std::move(*error).context(std::string(NO_MONITOR));
    }
    report_(capture_state::Recording{recording()});
    {
        // Silence until the first audio: a new recording can take a moment to deliver.
        std::lock_guard lock(mutex_);
        startSilence();
    }
    supervisor_ = std::thread([this] { supervise(); });
    pacer_ = std::thread([this] { paceSilence(); });
    return std::nullopt;
}

std::string PulseRecorder::recording() const {
    std::lock_guard lock(recordingMutex_);
    return recording_;
}

std::optional<Error> PulseRecorder::establish() {
    if (auto error = connection_->connect(timing_.connectTimeout)) return error;
    std::string missing;
    const auto source = resolveSource(missing);
    if (!source) return pulseError(missing);
    {
        PulseConnection::Lock lock(*connection_);
        pa_context* context = connection_->context();
        // Server events say when the default output changed.
        if (target_.kind == Target::Kind::defaultMonitor && connection_->isReady()) {
            pa_context_set_subscribe_callback(context, &PulseRecorder::serverEvent, this);
            pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
            if (operation != nullptr) pa_operation_unref(operation);
        }
    }
    return openStream(*source);
}

std::optional<PulseRecorder::Source> PulseRecorder::resolveSource(std::string& missing) {
    const auto state = readServerState(*connection_);
    if (!state) {
        missing = std::string(NO_SOUND_SERVER);
        return std::nullopt;
    }
    switch (target_.kind) {
    case Target::Kind::defaultMonitor:
        if (auto monitor = defaultMonitorSource(*state)) return Source{*monitor, recordedWhat(*state, *monitor)};
        missing = "the sound server has no default output to record";
        return std::nullopt;
    case Target::Kind::defaultSource:
        if (!state->defaultSourceName.empty()) {
            return Source{state->defaultSourceName, recordedWhat(*state, state->defaultSourceName)};
        }
        missing = "the sound server has no default input";
        return std::nullopt;
    case Target::Kind::device:
        if (state->sourceNamed(target_.deviceName) != nullptr) {
            return Source{target_.deviceName, recordedWhat(*state, target_.deviceName)};
        }
        if (const PulseSink* sink = state->sinkNamed(target_.deviceName); sink && !sink->monitorSourceName.empty()) {
            return Source{sink->monitorSourceName, recordedWhat(*state, sink->monitorSourceName)};
        }
        missing = "no input device named " + target_.deviceName;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Error> PulseRecorder::openStream(const Source& recorded) {
    const std::string& source = recorded.name;
    const auto deadline = Clock::now() + timing_.connectTimeout;
    PulseConnection::Lock lock(*connection_);
    closeStream();
    pa_context* context = connection_->context();
    if (context == nullptr || !connection_->isReady()) return pulseError("the sound server stopped answering");

    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32LE, sampleRate, 2};
    stream_ = pa_stream_new(context, "system audio", &sampleFormat, nullptr);
    if (stream_ == nullptr) return pulseError("failed to create a record stream: " + connection_->lastErrorText());
    pa_stream_set_state_callback(stream_, &PulseRecorder::streamStateChanged, this);
    pa_stream_set_read_callback(stream_, &PulseRecorder::streamReadable, this);

    // With latency adjustment the server keeps the source's latency near half of `fragsize`
    // and hands audio over in pieces of that size: asking for two fragments gives one.
    const auto fragmentBytes =
        static_cast<std::uint32_t>(2 * sampleRate * bytesPerFrame * timing_.fragment.count() / 1000);
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), fragmentBytes};
    // Not moved elsewhere when its source goes: the supervisor decides what to record next.
    // Without latency adjustment the source keeps whatever latency others asked for, up to
    // seconds when nothing plays.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
        auto error = pulseError("failed to record " + source + ": " + connection_->lastErrorText());
        closeStream();
        return error;
    }
    connection_->waitUntil([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || pa_stream_get_state(stream_) == PA_STREAM_READY; },
                           deadline);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        auto error = pulseError("failed to record " + source + ": " + connection_->lastErrorText());
        closeStream();
        return error;
    }
    streamReady_ = true;
    recordedSource_ = source;
    std::lock_guard recordingLock(recordingMutex_);
    recording_ = recorded.what;
    return std::nullopt;
}

std::optional<Error> PulseRecorder::followDefaultOutput() {
    const auto state = readServerState(*connection_);
    if (!state) return pulseError("the sound server stopped answering");
    const auto monitor = defaultMonitorSource(*state);
    if (!monitor || *monitor == recordedSource_) return std::nullopt;
    {
        std::lock_guard lock(mutex_);
        startSilence();
    }
    if (auto error = openStream({*monitor, recordedWhat(*state, *monitor)})) return error;
    report_(capture_state::Recording{recording()});
    return std::nullopt;
}

void PulseRecorder::closeStream() {
    if (stream_ == nullptr) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    streamReady_ = false;
}

void PulseRecorder::markLost() {
    {
        std::lock_guard lock(mutex_);
        lost_ = true;
    }
    changed_.notify_all();
}

void PulseRecorder::deliverAudio(std::span<const float> samples) {
    // Audio again: the silence ends here, before this audio goes out.
    if (away_.load()) {
        std::lock_guard lock(mutex_);
        awaySince_.reset();
        away_.store(false);
        changed_.notify_all();
    }
    std::lock_guard lock(deliverMutex_);
    deliver_(samples);
}

void PulseRecorder::deliverSilence(std::size_t frames) {
    std::lock_guard lock(deliverMutex_);
    std::size_t samples = frames * 2;
    while (samples > 0) {
        const std::size_t part = std::min(samples, silenceBlock.size());
        deliver_(std::span<const float>(silenceBlock.data(), part));
        samples -= part;
    }
}

void PulseRecorder::supervise() {
    std::unique_lock lock(mutex_);
    bool connected = true;
    Clock::time_point goneAt;
    const auto gone = [&] {
        connected = false;
        goneAt = Clock::now();
        startSilence();
        lock.unlock();
        report_(capture_state::ServerGone{});
        lock.lock();
    };
    while (!stopping_) {
        if (!connected) {
            lost_ = false;
            const std::string before = recording();
            lock.unlock();
            auto error = establish();
            if (!error) {
                const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - goneAt);
                report_(capture_state::ServerBack{away.count()});
                if (recording() != before) report_(capture_state::Recording{recording()});
            }
            lock.lock();
            if (!error) {
                connected = true;
                continue;
            }
            lastError_ = error->one_line();
            changed_.wait_for(lock, timing_.retryEvery, [&] { return stopping_; });
            continue;
        }
        changed_.wait(lock, [&] { return stopping_ || lost_ || defaultChanged_; });
        if (stopping_) break;
        if (lost_) {
            lastError_ = "the sound server went away";
            gone();
            continue;
        }
        defaultChanged_ = false;
        lock.unlock();
        auto error = followDefaultOutput();
        lock.lock();
        if (error) {
            lastError_ = error->one_line();
            gone();
        }
    }
}

void PulseRecorder::startSilence() {
    if (!awaySince_) awaySince_ = Clock::now();
    away_.store(true);
    changed_.notify_all();
}

void PulseRecorder::paceSilence() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait(lock, [&] { return stopping_ || awaySince_.has_value(); });
        if (stopping_) break;
        const auto since = *awaySince_;
        std::int64_t framesSent = 0;
        auto next = since;
        while (!stopping_ && awaySince_ == since) {
            const auto away = Clock::now() - since;
            if (giveUp_ && away >= timing_.giveUpAfter) {
                const Error error(std::string(SOUND_SERVER_GONE),
                                  "no answer for " + std::to_string(timing_.giveUpAfter.count() / 1000) + " s: " +
                                      lastError_);
                lock.unlock();
                giveUp_(error);
                return;
            }
            const auto due = std::chrono::duration_cast<std::chrono::microseconds>(away).count() * sampleRate / 1000000;
            if (due > framesSent) {
                lock.unlock();
                deliverSilence(static_cast<std::size_t>(due - framesSent));
                lock.lock();
                framesSent = due;
            }
            next += timing_.fragment;
            changed_.wait_until(lock, next, [&] { return stopping_ || awaySince_ != since; });
        }
    }
}

void PulseRecorder::streamStateChanged(pa_stream* stream, void* opaque) {
    auto* self = static_cast<PulseRecorder*>(opaque);
    if (stream != self->stream_) return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A stream that was recording and ends: its source (or the server) went away.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->streamReady_) {
        self->streamReady_ = false;
        self->markLost();
    }
    self->connection_->signal();
}

void PulseRecorder::streamReadable(pa_stream* stream, std::size_t, void* opaque) {
    auto* self = static_cast<PulseRecorder*>(opaque);
    // Whatever is readable goes out in one piece: one hand-over per wake-up, not per block.
    // The one copy on this side: fragments gathered; the engine's sanitizing pass is the other.
    std::vector<float>& pending = self->readBuffer_;
    pending.clear();
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
        const std::size_t samples = size / sizeof(float);
        // A hole in the recording is silence of its length.
        if (data == nullptr) {
            pending.insert(pending.end(), samples, 0.0f);
        } else {
            const auto* first = static_cast<const float*>(data);
            pending.insert(pending.end(), first, first + samples);
        }
        pa_stream_drop(stream);
    }
    if (!pending.empty()) self->deliverAudio(pending);
}

void PulseRecorder::serverEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* opaque) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto* self = static_cast<PulseRecorder*>(opaque);
    {
        std::lock_guard lock(self->mutex_);
        self->defaultChanged_ = true;
    }
    self->changed_.notify_all();
}

}  // namespace loudnest::helper
