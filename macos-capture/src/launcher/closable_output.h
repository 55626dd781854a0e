#pragma once

#include <cstdint>
#include <mutex>
#include <span>

#include "platform/file_handle.h"

namespace loudnest::capture {

// The sender's pipe as the capture writes into it, until the launcher closes it: a buffer
// still on its way when capture stops then finds nothing to write into, rather than a pipe
// whose owner is gone. A write is short once the sender has ended (its pipe is dead), so
// close() waits at most for that one.
class ClosableOutput final : public FileHandle {
public:
    explicit ClosableOutput(FileHandle& target) : target_(target) {}

    void writeData(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        if (!closed_) target_.writeData(bytes);
    }

    // No write reaches the target once this returns.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }

private:
    FileHandle& target_;
    std::mutex mutex_;
    bool closed_ = false;
};

}  // namespace loudnest::capture
