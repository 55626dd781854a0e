#pragma once

#include <span>

namespace loudnest::test {

// The level of a sine at `frequency` in `samples`, in dB against full scale (a sine of
// amplitude 1 is 0 dBFS); Goertzel over a Blackman-Harris window, whose side lobes stay
// below -92 dB, so a loud tone does not leak into the level of another frequency.
double level_dbfs(std::span<const float> samples, double frequency, double rate);

// The level of a tone anywhere within ±`spread` (a fraction) of `frequency`, from all the
// power in that band (every DFT bin of the window, by Parseval): a tone played a little off
// its rate, or whose rate moved while it played, still counts whole.
double band_level_dbfs(std::span<const float> samples, double frequency, double spread, double rate);

struct Spur {
    double frequency = 0;
    double dbfs = -300;
};

// The loudest frequency from 20 Hz to 20 kHz, in 10 Hz steps, more than `guard` (a
// fraction, at least 40 Hz) away from every one of `tones`.
Spur loudest_elsewhere(std::span<const float> samples, std::span<const double> tones, double guard, double rate);

}  // namespace loudnest::test
