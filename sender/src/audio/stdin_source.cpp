/*
 * Feeds the chunks cut from a descriptor into the source queue and mirrors progress in the shared
 * stats: running before the first read, an error text once reading fails.
 */
#include "audio/stdin_source.hpp"

#include "audio/chunk_reader.hpp"

namespace loudnest {

void run_stdin_source(SourceSender tx, StatsHandle stats, int fd) {
    update_stats(*stats, [](AudioSourceStats& s) {
        s.source = "stdin";
        s.running = true;
        s.last_error.reset();
    });
    if (auto failure = forward_fd_chunks(fd, tx, *stats)) {
        update_stats(*stats, [&](AudioSourceStats& s) {
            s.running = false;
            s.last_error = "stdin stopped: " + *failure;
        });
    }
}

}  // namespace loudnest
