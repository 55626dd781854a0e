#pragma once

#include "support/http_client.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace loudnest::e2e {

// Power of `frequency` in `samples` taken at `rate` (Goertzel, Hann-windowed).
double power_at(const std::vector<float>& samples, double frequency, double rate);

// The strongest frequency between 200 and 1000 Hz, in 2 Hz steps.
double dominant_frequency(const std::vector<float>& samples, double rate);

// How far one recording plays behind another over one window.
struct Lag {
    double frames = 0;  // positive: `later` plays after `earlier`; fractional from the peak's shape
    double correlation = 0;  // normalised correlation at the peak: near 1 when both carry the same sound
};

// The lag of `later` behind `earlier` over earlier[from, from + length), searched within
// ±max_lag frames by cross-correlation. Both are one channel at one rate; `later` must hold
// max_lag frames on either side of the window.
Lag lag_between(std::span<const float> earlier, std::span<const float> later, std::size_t from, std::size_t length,
                std::size_t max_lag);

// How clean a recorded tone is: its power against the power at `other`, a frequency where
// only clicks, drops and repeats put energy. Over the whole recording.
double tone_purity(const std::vector<float>& samples, double tone, double other, double rate);

// One second of a recorded tone: its purity as above, and whether it holds a gap, a run of
// 1 ms or more quieter than the threshold (a deadline the output missed, counted apart).
struct SecondOfTone {
    double purity = 0;
    bool gap = false;
};

// Each whole second from `skip` seconds after the first sound (the first sample at or above
// `threshold`), in order: a bad second among many good ones shows.
std::vector<SecondOfTone> purity_by_second(const std::vector<float>& samples, double tone, double other, double rate,
                                           double skip, float threshold);

// The worst purity among the seconds without a gap; infinity when there is none.
double worst_second(const std::vector<SecondOfTone>& seconds);

// The longest run of samples quieter than `threshold` between the first and the last
// loud sample: a gap in what should be a steady tone.
std::size_t longest_gap(const std::vector<float>& samples, float threshold);
// How many quiet runs of at least `length` samples lie between the first and last loud one.
std::size_t count_gaps(const std::vector<float>& samples, float threshold, std::size_t length);
// Where that gap starts, in samples from the start of the recording.
std::size_t gap_at(const std::vector<float>& samples, float threshold);

// Left-channel samples of ten consecutive loud chunks read from `client` (past the format
// message), or fewer when the stream ended or 500 chunks came without them.
std::vector<float> loud_left_channel(test::WsClient& client);

// The same from a new client on the sender's /ws, checking the format message first.
std::vector<float> loud_left_channel(std::uint16_t port, const std::string& token);

}  // namespace loudnest::e2e
