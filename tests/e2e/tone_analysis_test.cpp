// The bounds the listener tests put on a recorded tone tell a clean page from one that
// follows the clocks by repeating or dropping single frames, as pages used to.
#include "tone_analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace loudnest::e2e {
namespace {

constexpr double RATE = 48000.0;
constexpr std::size_t CHUNK = 960;

enum class Kind { none, repeat, silent, drop };

struct Damage {
    const char* name;
    Kind kind;
    int per_chunk;  // damaged frames in each 20 ms chunk, spread through it
    std::size_t silent_frames;  // one run of silence in the middle
    bool passes;
};

// 30 s of a 440 Hz tone at the mock tone's level, as a page that damages it so plays it.
std::vector<float> played(const Damage& damage) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(RATE) * 31);
    double phase = 0.0;
    const double step = 2.0 * std::numbers::pi * 440.0 / RATE;
    // Where a page corrects depends on when its clock estimate moves: nowhere fixed.
    std::minstd_rand places(7);
    for (std::size_t chunk = 0; chunk < 1500; ++chunk) {
        const std::size_t offset = places() % (CHUNK / 4);
        for (std::size_t frame = 0; frame < CHUNK; ++frame) {
            const float s = static_cast<float>(0.2 * std::sin(phase));
            phase += step;
            const bool damaged =
                frame % (CHUNK / 4) == offset && static_cast<int>(frame * 4 / CHUNK) < damage.per_chunk;
            if (damaged && damage.kind == Kind::drop) continue;
            if (damaged && damage.kind == Kind::silent) out.push_back(0.0f);
            out.push_back(s);
            if (damaged && damage.kind == Kind::repeat) out.push_back(s);
        }
        if (chunk == 750) out.insert(out.end(), damage.silent_frames, 0.0f);
    }
    return out;
}

TEST(ToneAnalysisTest, TheListenerBoundsFailAPageThatRepeatsOrDropsFrames) {
    const Damage cases[] = {
        {"clean", Kind::none, 0, 0, true},
        {"three repeated frames per chunk", Kind::repeat, 3, 0, false},
        {"one repeated frame per chunk", Kind::repeat, 1, 0, false},
        {"one silent frame per chunk", Kind::silent, 1, 0, false},
        {"one dropped frame per chunk", Kind::drop, 1, 0, false},
        {"a 2 ms gap", Kind::none, 0, 96, false},
    };
    for (const Damage& damage : cases) {
        const std::vector<float> tone = played(damage);
        const double purity = tone_purity(tone, 440.0, 1000.0, RATE);
        const std::size_t gaps = count_gaps(tone, 0.002f, 48);
        const bool passes = purity >= 1e7 && gaps == 0;
        EXPECT_EQ(passes, damage.passes) << damage.name << ": purity " << purity << ", " << gaps << " gaps";
    }
}

// A page whose sound is clean but for one second, when it starts to follow the clocks
// with a faulty interpolator, passes a check over the whole recording and fails one by
// second. The first seconds after the sound starts, and the silence before, are not judged;
// nor is a second with a gap in it, which the gap count judges.
TEST(ToneAnalysisTest, OneBadSecondShowsInItsOwnWindow) {
    const struct {
        const char* name;
        int damaged_second;  // from the first sound; -1: none
        int gap_second;  // 5 ms of silence in the middle of it; -1: none
        std::size_t worst;  // the index of the worst window
        bool passes;
    } cases[] = {
        {"clean", -1, -1, 0, true},
        {"damaged in its second second", 1, -1, 0, true},
        {"damaged in its fourth second", 3, -1, 1, false},
        {"damaged in its last second", 30, -1, 28, false},
        {"a gap in its tenth second", -1, 9, 7, true},
        {"a gap, and damage elsewhere", 20, 9, 18, false},
    };
    for (const auto& c : cases) {
        // Half a second of silence, then 31 s of the tone; the damaged second repeats a frame
        // here and there, about five in a chunk.
        std::vector<float> tone(static_cast<std::size_t>(RATE / 2), 0.0f);
        std::minstd_rand places(7);
        double phase = 0.0;
        for (std::size_t frame = 0; frame < static_cast<std::size_t>(RATE) * 31 + CHUNK; ++frame) {
            const float s = static_cast<float>(0.2 * std::sin(phase));
            phase += 2.0 * std::numbers::pi * 440.0 / RATE;
            tone.push_back(s);
            const int second = static_cast<int>(frame / static_cast<std::size_t>(RATE));
            if (second == c.damaged_second && places() % (CHUNK / 5) == 0) tone.push_back(s);
            if (second == c.gap_second && frame % static_cast<std::size_t>(RATE) == 24000)
                tone.insert(tone.end(), 240, 0.0f);
        }
        if (c.gap_second < 0) {
            EXPECT_GE(tone_purity(tone, 440.0, 1000.0, RATE), 1e7) << c.name << ": the whole recording hides it";
        }
        const std::vector<SecondOfTone> seconds = purity_by_second(tone, 440.0, 1000.0, RATE, 2.0, 0.002f);
        ASSERT_EQ(seconds.size(), 29u) << c.name;
        const auto worst = std::min_element(seconds.begin(), seconds.end(),
                                            [](const auto& a, const auto& b) { return a.purity < b.purity; });
        EXPECT_EQ(worst_second(seconds) >= 1e7, c.passes) << c.name << ": worst second " << worst_second(seconds);
        if (!c.passes || c.gap_second >= 0) {
            EXPECT_EQ(static_cast<std::size_t>(worst - seconds.begin()), c.worst) << c.name;
        }
    }
}

}  // namespace
}  // namespace loudnest::e2e
