/*
 * Finds, and on request kills, the running processes below this one whose starting environment
 * holds a given entry. Each search takes a fresh table from /proc, follows parent links through it
 * and reads the environment of those that pass. Killing repeats the search until it comes back
 * empty or time runs out.
 */
#include "lifetime/descendants.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace loudnest::test {
namespace {

struct ProcessState {
    pid_t parent = 0;
    bool running = false;  // neither a zombie nor dead
};

// Every process's parent and state, from /proc/PID/stat ("pid (name) S ppid ...").
std::map<pid_t, ProcessState> process_table() {
    std::map<pid_t, ProcessState> table;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then left out.
        if (!std::getline(in, line)) continue;
        // The name may itself hold spaces or parentheses, so the last ')' counts: in "42 (a) b) S
        // 7", S stands two past it and the parent, 7, four past.
        const auto close = line.rfind(')');
        if (close == std::string::npos || close + 4 > line.size()) continue;
        const char state = line[close + 2];
        ProcessState process;
        process.running = state != 'Z' && state != 'X';
        try {
            process.parent = static_cast<pid_t>(std::stol(line.substr(close + 4)));
        } catch (const std::exception&) {
            continue;
        }
        table[static_cast<pid_t>(std::stol(name))] = process;
    }
    return table;
}

bool descends_from(pid_t pid, pid_t ancestor, const std::map<pid_t, ProcessState>& table) {
    // The table is not read in one instant, so the depth limit ends the walk even if reused PIDs
    // made the links circular.
    for (int depth = 0; depth < 64 && pid > 1; ++depth) {
        const auto found = table.find(pid);
        if (found == table.end()) return false;
        pid = found->second.parent;
        if (pid == ancestor) return true;
    }
    return false;
}

bool started_with(pid_t pid, const std::string& entry) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environment((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    while (at < environment.size()) {
        const std::size_t end = environment.find('\0', at);
        // Compares whole entries: "A=1" does not match "A=10". Without a final NUL, `end - at` is
        // huge and compare stops at the string's end.
        if (environment.compare(at, end - at, entry) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::vector<pid_t> descendants_with_env(const std::string& entry) {
    const auto table = process_table();
    std::vector<pid_t> found;
    for (const auto& [pid, process] : table) {
        if (process.running && descends_from(pid, ::getpid(), table) && started_with(pid, entry)) found.push_back(pid);
    }
    return found;
}

bool end_descendants_with_env(const std::string& entry, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches anew each round, as a process may have forked since the last table. With a `limit`
    // of zero, any match returns false before a kill.
    for (auto left = descendants_with_env(entry); !left.empty(); left = descendants_with_env(entry)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        for (const pid_t pid : left) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace loudnest::test
