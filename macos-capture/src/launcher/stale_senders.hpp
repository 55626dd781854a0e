#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

namespace loudnest::helper {

// Processes of this user (same real uid) that run the sender at `sender_path` (its argv[0] or the
// file it executes) with the two arguments "--port" and exactly `port`: asking for 4810 never
// finds the sender of 48100. Read from /proc; no pattern and no shell.
std::vector<pid_t> find_senders(const std::filesystem::path& sender_path, std::string_view port);

// Ends senders an earlier run left on `port` with SIGTERM, so the new one can take the port, and
// waits at most `limit` until they are gone. Each is signalled through a pid descriptor taken
// before it is checked once more, so a process number reused meanwhile is never hit.
// Failures only mean fewer senders ended; the new sender then reports the port in use.
void terminate_existing(const std::filesystem::path& sender_path, std::string_view port,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace loudnest::helper
