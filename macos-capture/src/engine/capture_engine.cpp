/*
 * Runs one capture from the choice of device to the fatal exit. start() picks the target and
 * begin() gives the backend two callbacks: audio passes through handle_pcm to the writer and the
 * counters, events through handle_event to a report, the start line or fail(). Progress comes from
 * tick(), which asks the stream for its state and adds the counters. The mutex guards the stream,
 * the ticker and the two flags that settle the order of start and shutdown; the counters are
 * atomics, so handle_pcm takes no lock.
 */
#include "engine/capture_engine.hpp"

#include <type_traits>
#include <utility>

#include "common/program_names.hpp"
#include "engine/device_policy.hpp"

namespace loudnest::helper {

namespace {

using namespace capture_state;

// Both texts end up naming the rejected input. On macOS this is reached only when no loopback was
// selected, so the name there is "Unknown Input".
std::string loopback_required(CaptureWords words, const std::string& current_input) {
    if (words == CaptureWords::MacOs) {
        return "macOS 13 requires a virtual system-audio device. Set Sound Input to BlackHole 2ch and keep Sound "
               "Output on your speaker, then restart PC Loudnest Sender. Current input: " +
               current_input;
    }
    return std::string(NO_LOOPBACK_INPUT) + ": the input is " + current_input +
           ", not a monitor, and the default output has no monitor to record; use the auto input, which records "
           "the speakers' monitor, pick a monitor as the input, or set LOUDNEST_ALLOW_ANY_INPUT=1 to record " +
           current_input + " anyway";
}

}  // namespace

CaptureEngine::CaptureEngine(CaptureBackend& backend, CaptureKind kind, Output& output, HelperProcess process,
                             StatusCallback on_status, std::optional<std::chrono::milliseconds> tick_every)
    : backend_(backend),
      kind_(kind),
      process_(std::move(process)),
      on_status_(std::move(on_status)),
      tick_every_(tick_every),
      writer_(output) {}

CaptureEngine::~CaptureEngine() {
    std::unique_ptr<StatusTicker> ticker;
    std::unique_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(mutex_);
        // From here handle_event ignores Started and started() creates no ticker, so nothing new
        // appears after the two members are taken.
        stopping_ = true;
        ticker = std::move(ticker_);
        stream = std::move(stream_);
    }
    // Outside the lock: both wait for threads that may be reporting through this engine.
    ticker.reset();
    // Destroyed second: a tick that fetched the raw pointer before stream_ was emptied may still
    // be inside progress() until the ticker is gone.
    stream.reset();
}

void CaptureEngine::start() {
    if (kind_ == CaptureKind::InputDevice) return start_input_device();
    begin(SystemAudio{});
}

void CaptureEngine::start_input_device() {
    const CaptureWords words = backend_.words();
    LoopbackInput input = select_loopback_input(backend_);
    if (input.selected && words == CaptureWords::MacOs) {
        report(SelectedVirtualInput{input.name, input.restored_output});
    }
    // A device with a loopback's name wins on Linux too; a monitor is tried only when there is
    // none.
    if (!input.selected && words == CaptureWords::Linux) input = select_monitor_input(backend_);
    const bool any_input = process_.environment_value("LOUDNEST_ALLOW_ANY_INPUT") == "1";
    // A monitor is no virtual device by name, but it is Linux's loopback.
    const bool loopback = words == CaptureWords::Linux ? input.selected : is_virtual_device_name(input.name);
    // With the override and nothing selected, the target has no unique ID, so the default input is
    // recorded.
    if (!any_input && !loopback) return fail(loopback_required(words, input.name));
    if (words == CaptureWords::MacOs) report(OpeningVirtualInput{input.name});
    begin(InputDevice{input.unique_id, input.name});
}

void CaptureEngine::begin(const CaptureTarget& target) {
    auto stream = backend_.start(target, CaptureCallbacks{
                                             [this](std::span<const float> samples) { handle_pcm(samples); },
                                             [this](const CaptureEvent& event) { handle_event(event); },
                                         });
    if (!stream) return fail(stream.error().one_line());
    bool started_now = false;
    {
        // Storing the stream and reading the flag under one lock lets a Started event lead to
        // started() from one place only: here if it came early, in handle_event if it came later.
        std::lock_guard lock(mutex_);
        stream_ = std::move(*stream);
        started_now = started_early_;
    }
    if (started_now) started();
}

void CaptureEngine::handle_pcm(std::span<const float> samples) {
    // Counted whatever the span holds: an empty one adds a buffer and no bytes, while 480 stereo
    // frames add 480 * 2 * 4 = 3840 bytes.
    buffers_.fetch_add(1, std::memory_order_relaxed);
    const std::size_t written = writer_.write(samples);
    bytes_.fetch_add(static_cast<std::int64_t>(written), std::memory_order_relaxed);
}

void CaptureEngine::handle_event(const CaptureEvent& event) {
    std::visit(
        [this](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, capture_event::Started>) {
                {
                    std::lock_guard lock(mutex_);
                    if (stopping_) return;
                    // The first progress line needs the stream, so an early Started is only noted
                    // and begin() acts on it.
                    if (!stream_) {
                        started_early_ = true;
                        return;
                    }
                }
                started();
            } else if constexpr (std::is_same_v<E, capture_event::Status>) {
                report(with_counters(e.state));
            } else if constexpr (std::is_same_v<E, capture_event::BufferFailed>) {
                // One bad buffer is dropped; the capture goes on.
                buffers_.fetch_add(1, std::memory_order_relaxed);
                process_.standard_error->write_text("audio conversion failed: " + e.error + "\n");
                report(with_counters(e.state));
            } else {
                static_assert(std::is_same_v<E, capture_event::Stopped>);
                fail(e.reason.one_line());
            }
        },
        event);
}

// System audio writes its start line before the first progress report, the input device after it.
void CaptureEngine::started() {
    const std::string line =
        std::string(kind_ == CaptureKind::SystemAudio ? CAPTURE_HELPER_NAME : INPUT_CAPTURE_NAME) + " started\n";
    if (kind_ == CaptureKind::SystemAudio) process_.standard_error->write_text(line);
    tick();
    if (tick_every_) {
        std::lock_guard lock(mutex_);
        // A repeated Started keeps the existing ticker, and one that passed handle_event just
        // before shutdown creates none.
        if (!stopping_ && !ticker_) ticker_ = std::make_unique<StatusTicker>(*tick_every_, [this] { tick(); });
    }
    if (kind_ == CaptureKind::InputDevice) process_.standard_error->write_text(line);
}

void CaptureEngine::tick() {
    const CaptureStream* stream = nullptr;
    {
        std::lock_guard lock(mutex_);
        stream = stream_.get();
    }
    // The stream lives until the destructor, which stops the ticker first.
    if (stream != nullptr) report(with_counters(stream->progress()));
}

void CaptureEngine::report(const CaptureState& state) const {
    if (on_status_) on_status_(state);
}

// Works on its own copy; states without counter fields come back unchanged.
CaptureState CaptureEngine::with_counters(CaptureState state) const {
    const std::int64_t buffers = buffers_.load(std::memory_order_relaxed);
    const std::int64_t bytes = bytes_.load(std::memory_order_relaxed);
    std::visit(
        [&](auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, ScreenProgress>) {
                s.audio_buffers = buffers;
                s.audio_bytes = bytes;
                s.wrote_audio = bytes > 0;
            } else if constexpr (std::is_same_v<S, ScreenConversionError> || std::is_same_v<S, RecordingProgress>) {
                s.audio_buffers = buffers;
                s.audio_bytes = bytes;
            } else if constexpr (std::is_same_v<S, InputProgress> || std::is_same_v<S, InputEnqueueError>) {
                s.input_buffers = buffers;
                s.audio_bytes = bytes;
            }
        },
        state);
    return state;
}

// The exit comes last, so that the error line and the CaptureFailed state are out before the
// process ends.
void CaptureEngine::fail(const std::string& message) {
    const std::string_view name = kind_ == CaptureKind::SystemAudio ? CAPTURE_HELPER_NAME : INPUT_CAPTURE_NAME;
    process_.standard_error->write_text(std::string(name) + ": " + message + "\n");
    report(CaptureFailed{backend_.words(), message});
    process_.exit(1);
}

}  // namespace loudnest::helper
