#pragma once

#include "audio/device_conversion.hpp"
#include "audio/source_queue.hpp"
#include "audio/stats.hpp"
#include "common/error.hpp"
#include "core/stream_format.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace loudnest {

// The library offers no working default block size on every backend (PulseAudio
// delivers empty blocks when asked for one), so ask for about 10 ms.
inline constexpr unsigned int DEVICE_BLOCK_FRAMES = 512;
// A block's first frame was captured this long before the block is handed over.
inline constexpr std::chrono::microseconds DEVICE_INPUT_LATENCY{DEVICE_BLOCK_FRAMES * 1'000'000LL / SAMPLE_RATE};

// Captures the default input device until the queue's receiver is gone. Returns an
// error when the device cannot be opened or started.
Result<void> run_device_source(SourceSender tx, StatsHandle stats);

// The format to open a device in, out of the audio library's mask of native formats:
// F32, else I16; `format` is empty, and `name` names the device's format, when neither
// is offered.
struct ChosenFormat {
    std::optional<DeviceSampleFormat> format;
    std::string name;
};
ChosenFormat choose_sample_format(unsigned long native_formats);

}  // namespace loudnest
