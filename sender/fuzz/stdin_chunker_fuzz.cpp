// The standard-input source fed any bytes in writes of any sizes: the chunks it queues,
// joined, are the input cut to whole chunks, and each chunk is exactly one chunk long.
#include "audio/source_queue.hpp"
#include "audio/stats.hpp"
#include "audio/stdin_source.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using namespace loudnest;

// The input: a count k, then k write sizes (one byte each, scaled), then the stream itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t size_count = data[0] % 8 + 1;
    if (size < 1 + size_count) return 0;
    std::vector<std::size_t> write_sizes;
    for (std::size_t i = 0; i < size_count; ++i) write_sizes.push_back(std::size_t{data[1 + i]} * 37 + 1);
    const std::uint8_t* stream = data + 1 + size_count;
    const std::size_t stream_size = size - 1 - size_count;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
    asio::io_context io;
    auto stats = make_stats();
    SourceQueue queue = make_source_queue(io.get_executor());
    std::thread source(run_stdin_source, std::move(queue.tx), stats, fds[0]);
    std::thread writer([&] {
        std::size_t at = 0;
        for (std::size_t i = 0; at < stream_size; ++i) {
            const std::size_t n = std::min(write_sizes[i % write_sizes.size()], stream_size - at);
            if (::write(fds[1], stream + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
        }
        ::close(fds[1]);
    });
    auto collected = asio::co_spawn(
        io,
        [&rx = queue.rx]() -> asio::awaitable<std::vector<ChunkPtr>> {
            std::vector<ChunkPtr> chunks;
            while (ChunkPtr chunk = co_await rx.receive()) chunks.push_back(std::move(chunk));
            co_return chunks;
        },
        asio::use_future);
    io.run();
    writer.join();
    source.join();
    ::close(fds[0]);

    const std::vector<ChunkPtr> chunks = collected.get();
    if (chunks.size() != stream_size / CHUNK_BYTES) __builtin_trap();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i]->size() != CHUNK_BYTES) __builtin_trap();
        if (std::memcmp(chunks[i]->data(), stream + i * CHUNK_BYTES, CHUNK_BYTES) != 0) __builtin_trap();
    }
    const AudioSourceStats seen = audio_stats_snapshot(*stats);
    if (seen.frames != chunks.size() || seen.bytes != chunks.size() * CHUNK_BYTES) __builtin_trap();
    return 0;
}
