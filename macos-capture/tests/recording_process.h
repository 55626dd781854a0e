#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/standin/recording_file_handle.h"
#include "process_context.h"

namespace loudnest::capture::testing {

// A process for capture objects to live in: standard error and exits are recorded, the
// environment is a map, nothing really ends.
class RecordingProcess {
public:
    standin::RecordingFileHandle standardError;
    std::map<std::string, std::string> environment;

    ProcessContext context() {
        ProcessContext context;
        context.standardError = &standardError;
        context.exit = [this](int status) {
            std::lock_guard lock(mutex_);
            exits_.push_back(status);
        };
        context.environmentValue = [this](const std::string& name) -> std::optional<std::string> {
            const auto found = environment.find(name);
            if (found == environment.end()) return std::nullopt;
            return found->second;
        };
        return context;
    }

    std::vector<int> exits() const {
        std::lock_guard lock(mutex_);
        return exits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> exits_;
};

// Collects the lines a capture object reports through one of its callbacks.
class LineLog {
public:
    TextCallback callback() {
        return [this](const std::string& line) { add(line); };
    }

    // For captures on real threads, whose last status tick may come after the test is done.
    static TextCallback sharedCallback(const std::shared_ptr<LineLog>& log) {
        return [log](const std::string& line) { log->add(line); };
    }

    // Waits, at most `timeout`, for a line that passes `wanted`; answers whether one came.
    bool waitFor(const std::function<bool(const std::string&)>& wanted,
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

}  // namespace loudnest::capture::testing
