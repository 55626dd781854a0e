#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace loudnest {

// What the active source is doing; read as copies, written only by the source.
struct AudioSourceStats {
    std::string source = "starting";
    bool running = false;
    std::uint64_t frames = 0;  // chunks, not sample frames
    std::uint64_t bytes = 0;
    float peak_level = 0.0f;
    float rms_level = 0.0f;
    std::optional<std::string> last_error;
    // Input device frames lost before they became chunks: the device thread fell behind.
    std::uint64_t device_frames_dropped = 0;

    bool operator==(const AudioSourceStats&) const = default;
};

// The statistics behind one mutex. A change that throws while holding the lock
// poisons the record for good: it is no longer written, and readers see a placeholder.
class SharedStats {
public:
    template <class Change>
    friend void update_stats(SharedStats& stats, Change&& change);
    friend void record_frame(SharedStats& stats, std::span<const std::uint8_t> chunk);
    friend AudioSourceStats audio_stats_snapshot(SharedStats& stats);

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    AudioSourceStats value_;
};

using StatsHandle = std::shared_ptr<SharedStats>;

inline StatsHandle make_stats() { return std::make_shared<SharedStats>(); }

struct Levels {
    float peak = 0.0f;
    float rms = 0.0f;
};

// Peak and RMS of the float32 samples in `bytes` (trailing bytes ignored; any alignment).
Levels measure_levels(std::span<const std::uint8_t> bytes) noexcept;

// Counts one chunk and stores its levels. The levels are measured before the lock.
void record_frame(SharedStats& stats, std::span<const std::uint8_t> chunk);

// Applies `change` to the record under the lock, unless the record is poisoned.
template <class Change>
void update_stats(SharedStats& stats, Change&& change) {
    std::lock_guard lock(stats.mutex_);
    if (stats.poisoned_) return;
    try {
        change(stats.value_);
    } catch (...) {
        stats.poisoned_ = true;
        throw;
    }
}

// Sets `last_error` to `text`, or appends "; text" to the one already there.
void append_error(AudioSourceStats& stats, std::string text);

// An owned copy of the record, or "stats unavailable" when it is poisoned.
AudioSourceStats audio_stats_snapshot(SharedStats& stats);

}  // namespace loudnest
