#include "lifetime/bound_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

extern char** environ;

namespace loudnest::test {
namespace {

// PATH's first executable `name`, looked up before the fork so the child only execs.
std::string resolve(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return name;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
    std::vector<char*> result;
    for (auto& word : words) result.push_back(word.data());
    result.push_back(nullptr);
    return result;
}

// Only async-signal-safe calls between fork and exec: the test program has threads.
[[noreturn]] void fail(int report_fd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void become(const char* path, char* const* argv, char* const* envp, const SpawnActions& actions,
                         bool new_group, pid_t parent, int report_fd) {
    if (new_group) ::setpgid(0, 0);
    // The death signal is set after the fork: a parent that ended in between is caught here.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    for (const auto& action : actions.actions()) {
        int from = action.from;
        if (from < 0) {
            from = ::open(action.path.c_str(), action.flags, action.mode);
            if (from < 0) fail(report_fd);
        }
        if (from != action.fd && ::dup2(from, action.fd) < 0) fail(report_fd);
        if (action.from < 0 && from != action.fd) ::close(from);
    }
    ::execve(path, argv, envp);
    fail(report_fd);
}

}  // namespace

void SpawnActions::open(int fd, std::string path, int flags, mode_t mode) {
    actions_.push_back({fd, -1, std::move(path), flags, mode});
}

void SpawnActions::dup2(int from, int to) { actions_.push_back({to, from, {}, 0, 0}); }

pid_t spawn_bound(const std::vector<std::string>& argv, const SpawnActions& actions, const SpawnOptions& options) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn without a program");
    std::vector<std::string> words = argv;
    const std::string path = options.search_path ? resolve(argv[0]) : argv[0];
    std::vector<std::string> env = options.env;
    if (env.empty()) {
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    }
    std::vector<char*> argv_pointers = pointers(words);
    std::vector<char*> env_pointers = pointers(env);

    // exec's failure comes back through a pipe that a successful exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe for " + argv[0]);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
    }
    if (pid == 0) {
        ::close(report[0]);
        become(path.c_str(), argv_pointers.data(), env_pointers.data(), actions, options.new_group, parent, report[1]);
    }
    // Both sides set the group, so it exists whichever runs first.
    if (options.new_group) ::setpgid(pid, pid);
    ::close(report[1]);
    int error = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        throw std::system_error(error, std::generic_category(), "cannot start " + argv[0]);
    }
    return pid;
}

}  // namespace loudnest::test
