/*
 * Stops a source and joins its threads, on request, on destruction or before taking over another.
 */
#include "audio/source_handle.hpp"

namespace loudnest {

SourceHandle::SourceHandle(std::function<void()> stop, std::vector<std::thread> threads)
    : stop_(std::move(stop)), threads_(std::move(threads)) {}

SourceHandle& SourceHandle::operator=(SourceHandle&& other) noexcept {
    if (this != &other) {
        // Destroying a thread that is still joinable terminates the process, so the old ones are
        // joined before being replaced.
        stop_and_join();
        stop_ = std::move(other.stop_);
        threads_ = std::move(other.threads_);
    }
    return *this;
}

SourceHandle::~SourceHandle() { stop_and_join(); }

void SourceHandle::stop_and_join() {
    if (stop_) stop_();
    stop_ = nullptr;
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
}

}  // namespace loudnest
