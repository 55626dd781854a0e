/*
 * Sends tone chunks at their due times until the receiving end closes, which ends either the sleep
 * or the send.
 */
#include "audio/mock_source.hpp"

#include "audio/paced_tone.hpp"

namespace loudnest {

void run_mock_source(SourceSender tx, StatsHandle stats) {
    update_stats(*stats, [](AudioSourceStats& s) {
        s.source = "mock tone";
        s.running = true;
        s.last_error.reset();
    });
    PacedTone tone(MOCK_TONE_AMPLITUDE);
    for (;;) {
        if (!tx.sleep_until(tone.due())) return;
        auto chunk = std::make_shared<const AudioChunk>(tone.take());
        // Counted before the send, so a chunk the queue then refuses is included.
        record_frame(*stats, *chunk);
        if (!tx.send(std::move(chunk))) return;
    }
}

}  // namespace loudnest
