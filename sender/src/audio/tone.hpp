#pragma once

#include "audio/chunk.hpp"

namespace loudnest {

inline constexpr float TONE_FREQUENCY_HZ = 440.0f;
inline constexpr float MOCK_TONE_AMPLITUDE = 0.12f;
inline constexpr float TEST_TONE_AMPLITUDE = 0.18f;
// The float32 nearest to 2*pi; also the modulus of the phase.
inline constexpr float TWO_PI_F32 = 6.2831855f;

// A 440 Hz sine in float32 whose phase carries over from chunk to chunk.
class ToneGenerator {
public:
    AudioChunk next_chunk(float amplitude);

    float phase() const { return phase_; }
    static float increment() { return kIncrement; }

private:
    static constexpr float kIncrement = TWO_PI_F32 * TONE_FREQUENCY_HZ / static_cast<float>(SAMPLE_RATE);
    float phase_ = 0.0f;
};

}  // namespace loudnest
