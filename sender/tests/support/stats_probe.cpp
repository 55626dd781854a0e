/*
 * Takes a snapshot every 10 ms, up to 1000 times. A timeout is not signalled, so callers must
 * check the returned snapshot themselves.
 */
#include "support/stats_probe.hpp"

#include <chrono>
#include <thread>

namespace loudnest::test {

AudioSourceStats wait_for_stats(SharedStats& stats, const std::function<bool(const AudioSourceStats&)>& done) {
    AudioSourceStats snapshot;
    for (int i = 0; i < 1000; ++i) {
        snapshot = audio_stats_snapshot(stats);
        if (done(snapshot)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return snapshot;
}

}  // namespace loudnest::test
