#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

#include "launcher/sender_child.hpp"

namespace loudnest::helper {

// The status file as the launcher keeps it: the capture's lines while the sender runs, then how
// the sender ended, which nothing replaces since the capture stops with it.
// Threads: any; each write replaces the whole file (write_status_file).
class LauncherStatus {
public:
    explicit LauncherStatus(std::filesystem::path file) : file_(std::move(file)) {}

    const std::filesystem::path& file() const { return file_; }
    // Empties the file, so the new sender does not start with an earlier run's status.
    void clear();
    // A status line of the capture; dropped once the sender has ended.
    void report(std::string_view line);
    // "loudnest-sender exited: {status}" after a non-zero status; then no more lines.
    void sender_ended(const SenderExit& exit);

private:
    const std::filesystem::path file_;
    std::mutex mutex_;
    bool sender_ended_ = false;
};

}  // namespace loudnest::helper
