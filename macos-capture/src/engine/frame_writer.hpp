#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "engine/output.hpp"

namespace loudnest::helper {

// Writes captured audio to the output: the whole frames of each buffer, sanitized into one
// buffer of its own (the only copy the helper makes) and handed over in one write.
// One thread at a time.
class FrameWriter {
public:
    explicit FrameWriter(Output& output) : output_(output) {}

    // Interleaved stereo float32; a trailing half frame is dropped. Answers the bytes written;
    // nothing is written for less than one frame.
    std::size_t write(std::span<const float> samples);

private:
    Output& output_;
    // Grows to the largest buffer seen and stays.
    std::vector<float> buffer_;
};

}  // namespace loudnest::helper
