// The standard-input source fed any bytes in writes of any sizes: the chunks it queues,
// joined, are the input cut to whole chunks, and each chunk is exactly one chunk long.
#include "support/stdin_pipe_run.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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

    const test::StdinPipeRun run = test::run_stdin_source_over_pipe({stream, stream_size}, write_sizes);
    const std::vector<ChunkPtr>& chunks = run.chunks;
    if (chunks.size() != stream_size / CHUNK_BYTES) __builtin_trap();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i]->size() != CHUNK_BYTES) __builtin_trap();
        if (std::memcmp(chunks[i]->data(), stream + i * CHUNK_BYTES, CHUNK_BYTES) != 0) __builtin_trap();
    }
    const AudioSourceStats& seen = run.stats;
    if (seen.frames != chunks.size() || seen.bytes != chunks.size() * CHUNK_BYTES) __builtin_trap();
    return 0;
}
