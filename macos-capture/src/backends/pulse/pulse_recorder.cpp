/*
 * Records one source from the sound server and bridges the gaps with silence. start() connects,
 * resolves the target and opens a stream, then runs two threads: supervise() reconnects after a
 * loss and follows a new default output, while pace_silence() sends silence as long as away_since_
 * is set. Library callbacks on the loop's thread deliver audio or set lost_ and default_changed_,
 * and changed_ wakes the threads. These callbacks take mutex_ while the connection's lock is held,
 * so other threads must release mutex_ before they take that lock.
 */
#include "backends/pulse/pulse_recorder.hpp"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>

#include <algorithm>
#include <array>

#include "backends/pulse/pulse_server_state.hpp"

namespace loudnest::helper {

namespace {

using Clock = std::chrono::steady_clock;

// 960 samples are 480 stereo frames; deliver_silence sends longer silence as several blocks.
constexpr std::array<float, 960> SILENCE_BLOCK{};

std::string shown_name(const std::string& description, const std::string& name) {
    return description.empty() ? name : description;
}

// A source as users read it: a sink's monitor by its sink, any other by its own name.
std::string recorded_what(const PulseServerState& state, const std::string& source) {
    if (const PulseSink* sink = state.sink_with_monitor(source)) {
        return "the monitor of " + shown_name(sink->description, sink->name);
    }
    if (const PulseSource* found = state.source_named(source)) return shown_name(found->description, found->name);
    // A source the state doesn't list is shown by its server name.
    return source;
}

}  // namespace

PulseRecorder::PulseRecorder(std::string client_name, Target target, Deliver deliver, Report report, GiveUp give_up,
                             Timing timing)
    : target_(std::move(target)),
      deliver_(std::move(deliver)),
      report_(std::move(report)),
      give_up_(std::move(give_up)),
      timing_(timing),
      connection_(std::make_unique<PulseConnection>(std::move(client_name))) {
    // This runs on the loop's thread, so it only raises a flag. Reconnecting from here would block
    // the very thread that has to handle the server's answers.
    connection_->set_on_lost([this] { mark_lost(); });
}

PulseRecorder::~PulseRecorder() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Joined without holding mutex_ or the connection's lock, since the threads may need both to
    // finish. An establish() under way isn't cut short by stopping_, so this can take until that
    // attempt ends.
    if (supervisor_.joinable()) supervisor_.join();
    if (pacer_.joinable()) pacer_.join();
    PulseConnection::Lock lock(*connection_);
    close_stream();
}

Result<void> PulseRecorder::start() {
    if (auto established = establish(); !established) {
        Error error = std::move(established).error();
        // A missing server is reported as it is; other failures get NO_MONITOR as context.
        if (error.message() == NO_SOUND_SERVER) return error;
        return std::move(error).context(std::string(NO_MONITOR));
    }
    report_(capture_state::Recording{recording()});
    {
        // Silence until the first audio: a new recording can take a moment to deliver.
        std::lock_guard lock(mutex_);
        start_silence();
    }
    // A loss or a change of default since the stream opened isn't missed: the flags stay set, and
    // supervise() checks them before it sleeps.
    supervisor_ = std::thread([this] { supervise(); });
    pacer_ = std::thread([this] { pace_silence(); });
    return {};
}

std::string PulseRecorder::recording() const {
    // A mutex of its own, because the supervisor changes the text while a caller on another thread
    // may ask for it.
    std::lock_guard lock(recording_mutex_);
    return recording_;
}

Result<void> PulseRecorder::establish() {
    // Returns at once if the context is still ready, so when just the stream was lost the
    // connection is reused.
    if (auto connected = connection_->connect(timing_.connect_timeout); !connected) return connected;
    std::string missing;
    const auto source = resolve_source(missing);
    if (!source) return pulse_error(missing);
    {
        PulseConnection::Lock lock(*connection_);
        pa_context* context = connection_->context();
        // Server events say when the default output changed.
        if (target_.kind == Target::Kind::DefaultMonitor && connection_->is_ready()) {
            // Set on each call, because after a lost server the context is a new one without
            // callbacks.
            pa_context_set_subscribe_callback(context, &PulseRecorder::server_event, this);
            pa_operation* operation = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
            // Nobody waits for the subscription; this only gives up the reference to the
            // operation.
            if (operation != nullptr) pa_operation_unref(operation);
        }
    }
    return open_stream(*source);
}

std::optional<PulseRecorder::Source> PulseRecorder::resolve_source(std::string& missing) {
    const auto state = read_server_state(*connection_);
    if (!state) {
        missing = std::string(NO_SOUND_SERVER);
        return std::nullopt;
    }
    switch (target_.kind) {
        case Target::Kind::DefaultMonitor:
            if (auto monitor = default_monitor_source(*state)) return Source{*monitor, recorded_what(*state, *monitor)};
            missing = "the sound server has no default output to record";
            return std::nullopt;
        case Target::Kind::DefaultSource:
            if (!state->default_source_name.empty()) {
                return Source{state->default_source_name, recorded_what(*state, state->default_source_name)};
            }
            missing = "the sound server has no default input";
            return std::nullopt;
        case Target::Kind::Device:
            // Sources are tried before sinks, so a name that belongs to both records the source.
            // The name of a sink alone leads to its monitor.
            if (state->source_named(target_.device_name) != nullptr) {
                return Source{target_.device_name, recorded_what(*state, target_.device_name)};
            }
            if (const PulseSink* sink = state->sink_named(target_.device_name);
                sink && !sink->monitor_source_name.empty()) {
                return Source{sink->monitor_source_name, recorded_what(*state, sink->monitor_source_name)};
            }
            missing = "no input device named " + target_.device_name;
            return std::nullopt;
    }
    return std::nullopt;
}

Result<void> PulseRecorder::open_stream(const Source& recorded) {
    const std::string& source = recorded.name;
    const auto deadline = Clock::now() + timing_.connect_timeout;
    PulseConnection::Lock lock(*connection_);
    // The recorder has one stream at a time, so an earlier or ended one goes first.
    close_stream();
    pa_context* context = connection_->context();
    // The server may have gone after the source was resolved, while the lock was free.
    if (context == nullptr || !connection_->is_ready()) return pulse_error("the sound server stopped answering");

    const pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, SAMPLE_RATE, 2};
    stream_ = pa_stream_new(context, "system audio", &sample_format, nullptr);
    if (stream_ == nullptr) return pulse_error("failed to create a record stream: " + connection_->last_error_text());
    pa_stream_set_state_callback(stream_, &PulseRecorder::stream_state_changed, this);
    pa_stream_set_read_callback(stream_, &PulseRecorder::stream_readable, this);

    // With latency adjustment the server keeps the source's latency near half of `fragsize`
    // and hands audio over in pieces of that size: asking for two fragments gives one.
    const auto fragment_bytes =
        static_cast<std::uint32_t>(2 * SAMPLE_RATE * BYTES_PER_FRAME * timing_.fragment.count() / 1000);
    // For example, 20 ms at 48000 Hz with 8 bytes per frame gives 2 * 48000 * 8 * 20 / 1000 =
    // 15360 bytes. The fields set to -1 are left to the server.
    const pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1),
                                    static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), fragment_bytes};
    // Not moved elsewhere when its source goes: the supervisor decides what to record next.
    // Without latency adjustment the source keeps whatever latency others asked for, up to
    // seconds when nothing plays.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attributes, flags) < 0) {
        auto error = pulse_error("failed to record " + source + ": " + connection_->last_error_text());
        close_stream();
        return error;
    }
    connection_->wait_until(
        [&] {
            return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || pa_stream_get_state(stream_) == PA_STREAM_READY;
        },
        deadline);
    // Covers both a refused stream and one that wasn't ready by the deadline.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        auto error = pulse_error("failed to record " + source + ": " + connection_->last_error_text());
        close_stream();
        return error;
    }
    // Set only once the stream is ready, so that stream_state_changed doesn't take a failed
    // opening for a loss; the caller gets that as an error.
    stream_ready_ = true;
    recorded_source_ = source;
    std::lock_guard recording_lock(recording_mutex_);
    recording_ = recorded.what;
    return {};
}

Result<void> PulseRecorder::follow_default_output() {
    const auto state = read_server_state(*connection_);
    if (!state) return pulse_error("the sound server stopped answering");
    const auto monitor = default_monitor_source(*state);
    // Server events also come for other changes, so the stream is kept when the monitor is the
    // same. It is kept too when there is no default output at the moment.
    if (!monitor || *monitor == recorded_source_) return {};
    {
        std::lock_guard lock(mutex_);
        // Starts before the old stream is closed, so the switch is bridged as well; the first
        // audio of the new stream ends it.
        start_silence();
    }
    if (auto opened = open_stream({*monitor, recorded_what(*state, *monitor)}); !opened) return opened;
    report_(capture_state::Recording{recording()});
    return {};
}

void PulseRecorder::close_stream() {
    if (stream_ == nullptr) return;
    // Without callbacks, our own disconnect isn't mistaken for a lost source.
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    stream_ready_ = false;
}

void PulseRecorder::mark_lost() {
    {
        std::lock_guard lock(mutex_);
        // A lost server can be noticed by both the context and the stream; setting the flag twice
        // does no harm.
        lost_ = true;
    }
    changed_.notify_all();
}

void PulseRecorder::deliver_audio(std::span<const float> samples) {
    // Audio again: the silence ends here, before this audio goes out.
    if (away_.load()) {
        // away_ is an atomic copy of whether away_since_ is set, so mutex_ isn't needed for each
        // piece while audio flows. Both change together under mutex_.
        std::lock_guard lock(mutex_);
        away_since_.reset();
        away_.store(false);
        changed_.notify_all();
    }
    // Audio comes on the loop's thread and silence on the pacer's; this mutex keeps them from
    // calling deliver_ at the same time.
    std::lock_guard lock(deliver_mutex_);
    deliver_(samples);
}

void PulseRecorder::deliver_silence(std::size_t frames) {
    std::lock_guard lock(deliver_mutex_);
    // Two samples per frame: 500 frames are 1000 samples, sent as blocks of 960 and 40.
    std::size_t samples = frames * 2;
    while (samples > 0) {
        const std::size_t part = std::min(samples, SILENCE_BLOCK.size());
        deliver_(std::span<const float>(SILENCE_BLOCK.data(), part));
        samples -= part;
    }
}

void PulseRecorder::supervise() {
    std::unique_lock lock(mutex_);
    bool connected = true;
    Clock::time_point gone_at;
    // Called with mutex_ held and returns with it held, but frees it around report_, so the flags
    // may have changed meanwhile.
    const auto gone = [&] {
        connected = false;
        gone_at = Clock::now();
        start_silence();
        lock.unlock();
        report_(capture_state::ServerGone{});
        lock.lock();
    };
    while (!stopping_) {
        if (!connected) {
            // Cleared before the attempt and not after it, so a loss right after the stream opens
            // is still seen in the next round.
            lost_ = false;
            // Kept for comparison: after a reconnect, Recording is reported again only if
            // something else is recorded now.
            const std::string before = recording();
            lock.unlock();
            const auto established = establish();
            if (established) {
                const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone_at);
                report_(capture_state::ServerBack{away.count()});
                if (recording() != before) report_(capture_state::Recording{recording()});
            }
            lock.lock();
            if (established) {
                connected = true;
                continue;
            }
            last_error_ = established.error().one_line();
            // Only stopping_ cuts this pause short; other wake-ups on changed_ don't bring the
            // next attempt forward.
            changed_.wait_for(lock, timing_.retry_every, [&] { return stopping_; });
            continue;
        }
        changed_.wait(lock, [&] { return stopping_ || lost_ || default_changed_; });
        if (stopping_) break;
        // A loss comes before a changed default, since establish() looks up the current default
        // anyway.
        if (lost_) {
            last_error_ = "the sound server went away";
            gone();
            continue;
        }
        // Cleared before following, so a change that arrives during the switch leads to another
        // round.
        default_changed_ = false;
        lock.unlock();
        const auto followed = follow_default_output();
        lock.lock();
        if (!followed) {
            last_error_ = followed.error().one_line();
            // A failed switch is handled like a lost server: silence goes on and establish() is
            // retried.
            gone();
        }
    }
}

void PulseRecorder::start_silence() {
    // Needs mutex_ held. A gap that is already running keeps its start time, so the give-up limit
    // counts from its beginning and not from the latest failure.
    if (!away_since_) away_since_ = Clock::now();
    away_.store(true);
    changed_.notify_all();
}

void PulseRecorder::pace_silence() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        changed_.wait(lock, [&] { return stopping_ || away_since_.has_value(); });
        if (stopping_) break;
        const auto since = *away_since_;
        std::int64_t frames_sent = 0;
        auto next = since;
        // The start time identifies the gap: the loop ends when audio resets it, and also when a
        // new gap has begun since.
        while (!stopping_ && away_since_ == since) {
            const auto away = Clock::now() - since;
            if (give_up_ && away >= timing_.give_up_after) {
                const Error error(
                    std::string(SOUND_SERVER_GONE),
                    "no answer for " + std::to_string(timing_.give_up_after.count() / 1000) + " s: " + last_error_);
                // Released so that give_up_ doesn't run under mutex_. It runs on the pacer thread,
                // which the destructor joins, so it must not destroy the recorder itself.
                lock.unlock();
                give_up_(error);
                return;
            }
            // Counted from the start of the gap, so rounding and late wake-ups don't add up. At
            // 48000 Hz, 2500 microseconds make 120 frames; if 100 were sent, 20 are due.
            const auto due =
                std::chrono::duration_cast<std::chrono::microseconds>(away).count() * SAMPLE_RATE / 1000000;
            if (due > frames_sent) {
                lock.unlock();
                deliver_silence(static_cast<std::size_t>(due - frames_sent));
                lock.lock();
                frames_sent = due;
            }
            // Steps from the planned time and not from now, which keeps the pace from drifting.
            next += timing_.fragment;
            changed_.wait_until(lock, next, [&] { return stopping_ || away_since_ != since; });
        }
    }
}

void PulseRecorder::stream_state_changed(pa_stream* stream, void* opaque) {
    auto* self = static_cast<PulseRecorder*>(opaque);
    if (stream != self->stream_) return;
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // A stream that was recording and ends: its source (or the server) went away.
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && self->stream_ready_) {
        // Cleared first, so the end of one stream counts as one loss.
        self->stream_ready_ = false;
        self->mark_lost();
    }
    self->connection_->signal();
}

void PulseRecorder::stream_readable(pa_stream* stream, std::size_t, void* opaque) {
    auto* self = static_cast<PulseRecorder*>(opaque);
    // Whatever is readable goes out in one piece: one hand-over per wake-up, not per block.
    // The one copy on this side: fragments gathered; the engine's sanitizing pass is the other.
    std::vector<float>& pending = self->read_buffer_;
    pending.clear();
    for (;;) {
        const void* data = nullptr;
        std::size_t size = 0;
        // Size 0 means the buffer is empty, and then there is nothing to drop. A hole has null
        // data but a size, and must be dropped like audio.
        if (pa_stream_peek(stream, &data, &size) < 0 || size == 0) break;
        const std::size_t samples = size / sizeof(float);
        // A hole in the recording is silence of its length.
        if (data == nullptr) {
            pending.insert(pending.end(), samples, 0.0f);
        } else {
            const auto* first = static_cast<const float*>(data);
            pending.insert(pending.end(), first, first + samples);
        }
        // Comes after the copy, because the data is valid only until the fragment is dropped.
        pa_stream_drop(stream);
    }
    if (!pending.empty()) self->deliver_audio(pending);
}

void PulseRecorder::server_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* opaque) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    auto* self = static_cast<PulseRecorder*>(opaque);
    {
        std::lock_guard lock(self->mutex_);
        // Only a flag, as this is the loop's thread; supervise() reads the new default and decides
        // whether to switch.
        self->default_changed_ = true;
    }
    self->changed_.notify_all();
}

}  // namespace loudnest::helper
