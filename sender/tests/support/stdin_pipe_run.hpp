#pragma once

#include "audio/chunk.hpp"
#include "audio/stats.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace loudnest::test {

// What the standard-input source queued for one input, and its statistics at the end.
struct StdinPipeRun {
    std::vector<ChunkPtr> chunks;
    AudioSourceStats stats;
};

// Runs the standard-input source on the read end of a pipe into which `input` is written
// in writes whose sizes cycle through `write_sizes`, then closed; returns once the source
// has ended. Free of any test framework, so that the fuzz target shares it.
StdinPipeRun run_stdin_source_over_pipe(std::span<const std::uint8_t> input, std::span<const std::size_t> write_sizes);

}  // namespace loudnest::test
