/*
 * Feeds bytes through a real pipe to the standard-input source, with one thread writing and one
 * running the source, while the caller's thread drives the io_context that collects the chunks.
 */
#include "support/stdin_pipe_run.hpp"

#include "audio/source_queue.hpp"
#include "audio/stdin_source.hpp"
#include "support/collect_chunks.hpp"

#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

namespace asio = boost::asio;

namespace loudnest::test {

StdinPipeRun run_stdin_source_over_pipe(std::span<const std::uint8_t> input, std::span<const std::size_t> write_sizes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    asio::io_context io;
    auto stats = make_stats();
    SourceQueue queue = make_source_queue(io.get_executor());
    std::thread source(run_stdin_source, std::move(queue.tx), stats, fds[0]);
    std::thread writer([&] {
        std::size_t at = 0;
        for (std::size_t i = 0; at < input.size(); ++i) {
            // The sizes wrap round and the last write is clipped: 10 bytes with sizes {4, 3} go
            // out as 4, 3, 3. Input needs at least one non-zero size to make progress.
            const std::size_t n = std::min(write_sizes[i % write_sizes.size()], input.size() - at);
            if (::write(fds[1], input.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
        }
        ::close(fds[1]);
    });
    auto collected = collect_chunks(io, queue.rx);
    io.run();
    // Both threads must end before the read end closes and the final statistics are taken.
    writer.join();
    source.join();
    ::close(fds[0]);
    return {collected.get(), audio_stats_snapshot(*stats)};
}

}  // namespace loudnest::test
