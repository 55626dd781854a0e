/*
 * Finds sender processes by walking /proc and asks them to end. A numeric entry counts when its
 * owner, its port argument and its program match, and one that vanishes or cannot be read just
 * fails to match. terminate_existing takes that list, opens a pid descriptor for each number,
 * repeats the match, sends SIGTERM and polls the descriptors until the processes have ended or the
 * time limit passes.
 */
#include "launcher/stale_senders.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include "launcher/pid_descriptor.hpp"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace loudnest::helper {

namespace {

namespace fs = std::filesystem;

std::optional<pid_t> process_number(const std::string& name) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    // The whole name must parse as a positive number: "4810x" stops early and "self" gives an
    // error, so neither is a pid.
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
    return pid;
}

// A file of /proc read whole with plain reads: a process may end while it is read, and the
// read then fails (ESRCH), which a stream would throw.
std::string read_proc_file(const fs::path& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // An interrupted read is retried; end of file and other errors both end the loop with what
        // was read so far.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

std::optional<uid_t> real_uid(const fs::path& process) {
    const std::string status = read_proc_file(process / "status");
    // "Uid:" then the real, effective, saved and file-system ids.
    const auto line = status.find("\nUid:");
    if (line == std::string::npos) return std::nullopt;
    // Skips the five characters of the newline and "Uid:"; parsing then stops after the first
    // number, the real id.
    const char* first = status.c_str() + line + 5;
    while (*first == '\t' || *first == ' ') ++first;
    unsigned long uid = 0;
    const auto [end, error] = std::from_chars(first, status.c_str() + status.size(), uid);
    if (error != std::errc() || end == first) return std::nullopt;
    return static_cast<uid_t>(uid);
}

std::vector<std::string> arguments(const fs::path& process) {
    const std::string text = read_proc_file(process / "cmdline");
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        // Steps over the terminating zero byte; two zero bytes in a row therefore give an empty
        // word, which keeps its place.
        start = end + 1;
    }
    return words;
}

bool is_sender(pid_t pid, const fs::path& sender_path, std::string_view port) {
    const fs::path process = fs::path("/proc") / std::to_string(pid);
    // An unreadable status gives no uid, which compares unequal and rejects the process.
    if (real_uid(process) != ::getuid()) return false;
    // A process that has ended (a zombie) has no arguments left and is not matched.
    const auto words = arguments(process);
    if (words.empty()) return false;
    bool port_argument = false;
    // Starts after the program name and stops one short of the end, so words[i + 1] exists.
    for (std::size_t i = 1; i + 1 < words.size() && !port_argument; ++i) {
        port_argument = words[i] == "--port" && words[i + 1] == port;
    }
    if (!port_argument) return false;
    if (fs::path(words.front()) == sender_path) return true;
    std::error_code error;
    return fs::read_symlink(process / "exe", error) == sender_path && !error;
}

}  // namespace

std::vector<pid_t> find_senders(const fs::path& sender_path, std::string_view port) {
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end; entry.increment(error)) {
        const auto pid = process_number(entry->path().filename().string());
        if (pid && *pid != ::getpid() && is_sender(*pid, sender_path, port)) found.push_back(*pid);
    }
    return found;
}

void terminate_existing(const fs::path& sender_path, std::string_view port, std::chrono::milliseconds limit) {
    std::vector<pollfd> ending;
    for (const pid_t pid : find_senders(sender_path, port)) {
        // Opened before the second check: if the number is reused after this line, the descriptor
        // still names the old process.
        const int descriptor = open_pid_descriptor(pid);
        if (descriptor < 0) continue;
        // Checked again through the descriptor's process: the number may have been reused.
        if (is_sender(pid, sender_path, port) && signal_pid_descriptor(descriptor, SIGTERM) == 0) {
            ending.push_back({descriptor, POLLIN, 0});
        } else {
            ::close(descriptor);
        }
    }
    // A pid descriptor turns readable once its process has ended.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t pending = ending.size();
    while (pending > 0) {
        // Recomputed each round, since a poll ended by a signal or by one of several processes
        // uses up part of the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const int ready = ::poll(ending.data(), ending.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        pending = 0;
        for (auto& entry : ending) {
            // The mapping -fd - 1 is its own inverse and negative even for 0: 7 becomes -8, and
            // the closing loop turns -8 back into 7.
            if (entry.revents != 0) entry.fd = -entry.fd - 1;  // ended: poll skips negative descriptors
            if (entry.fd >= 0) ++pending;
        }
    }
    for (const auto& entry : ending) ::close(entry.fd >= 0 ? entry.fd : -entry.fd - 1);
}

}  // namespace loudnest::helper
