#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/file_handle.h"

namespace loudnest::capture::standin {

// Keeps every write as it came, for tests to read back.
class RecordingFileHandle final : public FileHandle {
public:
    void writeData(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(bytes.begin(), bytes.end());
    }

    std::vector<std::vector<std::uint8_t>> writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }

    // All writes joined, as text.
    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string joined;
        for (const auto& write : writes_) joined.append(write.begin(), write.end());
        return joined;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> writes_;
};

}  // namespace loudnest::capture::standin
