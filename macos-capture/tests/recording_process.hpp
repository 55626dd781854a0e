#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/capture_state.hpp"
#include "engine/capture_engine.hpp"
#include "engine/helper_process.hpp"
#include "engine/output.hpp"

namespace loudnest::helper::testing {

// Keeps every write as it came, for tests to read back.
class RecordingOutput final : public Output {
public:
    void write(std::span<const std::uint8_t> bytes) override {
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

// A process for captures to live in: standard error and exits are recorded, the environment
// is a map, nothing really ends.
class RecordingProcess {
public:
    RecordingOutput standard_error;
    std::map<std::string, std::string> environment;

    HelperProcess process() {
        HelperProcess process;
        process.standard_error = &standard_error;
        process.exit = [this](int status) {
            std::lock_guard lock(mutex_);
            exits_.push_back(status);
        };
        process.environment_value = [this](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        return process;
    }

    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> exits_;
};

// The status lines a capture reports, as the launcher writes them.
class LineLog {
public:
    StatusCallback callback() {
        return [this](const CaptureState& state) { add(status_line(state)); };
    }

    // Waits, at most `timeout`, for a line that passes `wanted`; answers whether one came.
    bool wait_for(const std::function<bool(const std::string&)>& wanted,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, timeout, [&] {
            for (const auto& line : lines_) {
                if (wanted(line)) return true;
            }
            return false;
        });
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::string last() const {
        std::lock_guard lock(mutex_);
        return lines_.empty() ? std::string() : lines_.back();
    }

private:
    void add(const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
        added_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

}  // namespace loudnest::helper::testing
