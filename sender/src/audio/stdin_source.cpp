#include "audio/stdin_source.hpp"

#include "audio/read_exact.hpp"

namespace loudnest {

void run_stdin_source(SourceSender tx, StatsHandle stats, int fd) {
    update_stats(*stats, [](AudioSourceStats& s) {
        s.source = "stdin";
        s.running = true;
        s.last_error.reset();
    });
    AudioChunk buffer(CHUNK_BYTES);
    for (;;) {
        const ReadOutcome read = read_exact(fd, buffer, tx.closed_fd());
        if (read.status == ReadStatus::Stopped) return;
        if (read.status == ReadStatus::Failed) {
            update_stats(*stats, [&](AudioSourceStats& s) {
                s.running = false;
                s.last_error = "stdin stopped: " + read.error;
            });
            return;
        }
        record_frame(*stats, buffer);
        if (!tx.send(std::make_shared<const AudioChunk>(buffer))) return;
    }
}

}  // namespace loudnest
