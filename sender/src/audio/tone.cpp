/*
 * Writes each sine sample twice, as the left and right float32 of one 8-byte frame.
 */
#include "audio/tone.hpp"

#include <cmath>
#include <cstring>

namespace loudnest {

AudioChunk ToneGenerator::next_chunk(float amplitude) {
    AudioChunk chunk(CHUNK_BYTES);
    std::uint8_t* out = chunk.data();
    for (std::size_t frame = 0; frame < CHUNK_FRAMES; ++frame) {
        const float sample = std::sin(phase_) * amplitude;
        // Wrapping keeps the phase within one turn, where float32 still resolves the small step
        // precisely.
        phase_ = std::fmod(phase_ + kIncrement, TWO_PI_F32);
        std::memcpy(out, &sample, sizeof sample);
        std::memcpy(out + 4, &sample, sizeof sample);
        out += 8;
    }
    return chunk;
}

}  // namespace loudnest
