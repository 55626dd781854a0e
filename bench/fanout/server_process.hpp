// The server under test as a child process, and what /proc tells of its memory and
// descriptors: shared by the fan-out load generator and the soak.
#pragma once

#include "wire.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fanout {

// Starts a server with its stdin and stdout on pipes, reads its token from what it prints, and
// ends it again. spawn hands back the pid and the parent's pipe ends, which the struct does not
// close itself. wait_for_token consumes the server's output, so text it has read is gone for later
// readers. The /proc readers need only a pid and give 0 when the entry cannot be read.
struct ServerProcess {
    pid_t pid = -1;
    int input = -1;  // its stdin
    int output = -1;  // its stdout
};

// The vector must end with a null pointer, since execvp finds the end of the arguments by it.
inline ServerProcess spawn(std::vector<char*>& argv) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // The server must not outlive a load generator that dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that died before prctl sends no death signal; the changed parent pid reveals
        // that case.
        if (getppid() != parent) _exit(1);
        // The copies made by dup2 lose close-on-exec, so they survive execvp while the original
        // pipe ends close.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::perror("execvp");
        _exit(127);
    }
    close(in[0]);
    // While the parent held this write end, reading the server's output would never reach end of
    // file.
    close(out[1]);
    return {pid, in[1], out[0]};
}

inline std::string wait_for_token(const ServerProcess& server) {
    std::string text;
    const std::uint64_t deadline = monotonic_ns() + 30'000'000'000ull;
    while (monotonic_ns() < deadline) {
        pollfd p{server.output, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buffer[1024];
        const ssize_t got = read(server.output, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        const std::size_t line = text.find("Payload: ");
        // A read may stop mid-line, so the token is taken only once the newline has arrived.
        if (line == std::string::npos || text.find('\n', line) == std::string::npos) continue;
        const std::size_t start = text.find("token=", line);
        if (start == std::string::npos) break;
        const std::size_t end = text.find_first_of("&\r\n", start + 6);
        // Skips the 6 characters of "token=": "token=abc&x" gives "abc".
        return text.substr(start + 6, end - start - 6);
    }
    std::fprintf(stderr, "no payload line from the server; it printed:\n%s\n", text.c_str());
    return {};
}

inline void stop_server(const ServerProcess& server) {
    kill(server.pid, SIGTERM);
    // Up to 60 waits of 50 ms give the server about 3 s to exit before SIGKILL.
    for (int i = 0; i < 60; ++i) {
        if (waitpid(server.pid, nullptr, WNOHANG) == server.pid) return;
        usleep(50'000);
    }
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
}

inline double peak_rss_mb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// The value of a "Name:  123 kB" line of /proc/PID/status, in MB.
inline double status_mb(pid_t pid, std::string_view name) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line)) {
        // The colon check keeps a name from matching a longer one that it begins.
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':')
            return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    }
    return 0;
}

// Open descriptors of the process: entries of /proc/PID/fd.
inline std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            // Leaves out the "." and ".." entries.
            if (e->d_name[0] != '.') ++count;
        }
        closedir(d);
    }
    return count;
}

}  // namespace fanout
