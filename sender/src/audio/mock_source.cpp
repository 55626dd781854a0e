#include "audio/mock_source.hpp"

#include "audio/tone.hpp"


namespace loudnest {

void run_mock_source(SourceSender tx, StatsHandle stats) {
    update_stats(*stats, [](AudioSourceStats& s) {
        s.source = "mock tone";
        s.running = true;
        s.last_error.reset();
    });
    ToneGenerator tone;
    // Deadlines advance by whole periods, so ticks missed while late are caught up at once.
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        if (!tx.sleep_until(deadline)) return;
        deadline += TONE_PERIOD_MS;
        auto chunk = std::make_shared<const AudioChunk>(tone.next_chunk(MOCK_TONE_AMPLITUDE));
        record_frame(*stats, *chunk);
        if (!tx.send(std::move(chunk))) return;
    }
}

}  // namespace loudnest
