/*
 * Repeats read, count and send on the calling thread with one reused buffer, copying each chunk
 * into its own shared block because the next read overwrites the buffer.
 */
#include "audio/chunk_reader.hpp"

#include "audio/read_exact.hpp"

namespace loudnest {

std::optional<std::string> forward_fd_chunks(int fd, SourceSender& tx, SharedStats& stats) {
    AudioChunk buffer(CHUNK_BYTES);
    for (;;) {
        ReadOutcome read = read_exact(fd, buffer, tx.closed_fd());
        if (read.status == ReadStatus::Stopped) return std::nullopt;
        if (read.status == ReadStatus::Failed) return std::move(read.error);
        record_frame(stats, buffer);
        if (!tx.send(std::make_shared<const AudioChunk>(buffer))) return std::nullopt;
    }
}

}  // namespace loudnest
