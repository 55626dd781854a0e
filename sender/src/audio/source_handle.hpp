#pragma once

#include "audio/source_queue.hpp"

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace loudnest {

// Owns the threads (and whatever else) of the one running source. Releasing it
// stops the source and joins its threads, so no source outlives the runtime it feeds.
class SourceHandle {
public:
    SourceHandle() = default;
    SourceHandle(std::function<void()> stop, std::vector<std::thread> threads);
    SourceHandle(SourceHandle&&) noexcept = default;
    SourceHandle& operator=(SourceHandle&&) noexcept;
    ~SourceHandle();

    void stop_and_join();

private:
    std::function<void()> stop_;
    std::vector<std::thread> threads_;
};

// A started source: the end the fan-out reads, and the handle that stops it.
struct StartedSource {
    SourceReceiver rx;
    SourceHandle handle;
    // How long a frame has been played before its block reaches this process: the input's
    // own buffering, where it is known (zero for stdin, the mock and unknown commands).
    std::chrono::microseconds input_latency{0};
};

}  // namespace loudnest
