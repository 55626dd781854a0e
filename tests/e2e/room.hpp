#pragma once

#include "child.hpp"
#include "sound_server.hpp"
#include "tone_analysis.hpp"

#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace loudnest::e2e {

// One room on a private sound server: a four-channel 48 kHz null sink ("room") whose
// front-left is what listener A plays (sink "listener_a", mono), front-right listener B
// ("listener_b"), and whose rear pair is the computer's own output ("computer", stereo,
// made the default sink). "listener_pair" plays one page's stereo into both front
// channels. Each filter sink is pulled by the room's clock, so what reaches one channel
// at a moment is mixed with what reaches the others at that same moment.
class Room {
public:
    static constexpr unsigned RATE = 48000;
    enum Channel { LISTENER_A = 0, LISTENER_B = 1, COMPUTER_LEFT = 2, COMPUTER_RIGHT = 3 };

    // Loads the sinks; throws when the server refuses one.
    explicit Room(SoundServer& server);

    // Records the room's monitor into `raw` until stop_recording().
    void start_recording(const std::filesystem::path& raw, const std::filesystem::path& log);
    void stop_recording();

    // The four channels of a recording.
    static std::vector<std::vector<float>> read(const std::filesystem::path& raw);

private:
    SoundServer& server_;
    std::optional<Child> recorder_;
};

// Noise bursts at the pace of real time: a fresh 20 ms burst every 250 ms, interleaved
// stereo float32 at 48 kHz, the right channel `inject_frames` behind the left. Written to
// `fd` (a player's or the sender's standard input) from a thread of its own until stopped
// or the reader goes away.
class BurstFeed {
public:
    static constexpr std::size_t PERIOD = Room::RATE / 4;

    BurstFeed(int fd, std::size_t inject_frames = 0);
    ~BurstFeed() = default;
    void stop() { thread_.request_stop(); }

private:
    std::jthread thread_;
};

// How far `later` plays behind `earlier` over the 1 s window from `from`: each burst
// correlated on its own (a page that changes its rate shifts each a little), the median
// of those that matched; frames NaN when fewer than two did.
Lag window_lag(const std::vector<float>& earlier, const std::vector<float>& later, std::size_t from,
               std::size_t max_lag);

}  // namespace loudnest::e2e
