#pragma once

#include "audio/tone.hpp"

#include <chrono>

namespace loudnest {

// A tone whose chunks fall due one chunk duration apart, from the moment it is made.
// Due times advance by whole chunk durations, so chunks missed while late fall due at
// once and the long-run rate holds.
class PacedTone {
public:
    using Clock = std::chrono::steady_clock;

    explicit PacedTone(float amplitude) : amplitude_(amplitude), due_(Clock::now()) {}

    Clock::time_point due() const { return due_; }

    // The chunk due now; the next one falls due a chunk duration later.
    AudioChunk take() {
        due_ += CHUNK_DURATION;
        return tone_.next_chunk(amplitude_);
    }

    // Lets the due chunk pass unmade; the tone's phase waits for the next one taken.
    void skip() { due_ += CHUNK_DURATION; }

private:
    ToneGenerator tone_;
    float amplitude_;
    Clock::time_point due_;
};

}  // namespace loudnest
