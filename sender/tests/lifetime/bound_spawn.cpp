#include "lifetime/bound_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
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

// Ends what a program started by this one started in turn (a launcher's sender, say), which
// no death signal reaches, once this program has ended, however it ended. Everything it
// starts inherits a mark of this program's own in its environment; a watcher in a session of
// its own waits on a pipe that closes with this program, then kills every process that
// carries the mark, by PID.
const char* const MARK_NAME = "LOUDNEST_TEST_LIFE";

void watch_for_stragglers() {
    static std::once_flag once;
    std::call_once(once, [] {
        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return;
        const std::string mark = std::string(MARK_NAME) + "=" + std::to_string(::getpid()) + "-" +
                                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        std::vector<std::string> words{"/bin/sh", "-c",
                                       "while read -r _; do :; done\n"
                                       "for round in 1 2 3; do\n"
                                       "  pids=$(grep -lsxz \"$0\" /proc/[0-9]*/environ | cut -d/ -f3)\n"
                                       "  [ -n \"$pids\" ] && kill -9 $pids 2>/dev/null\n"
                                       "  sleep 0.2\n"
                                       "done",
                                       mark};
        std::vector<char*> argv = pointers(words);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_ends[0], STDIN_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Out of this program's session, so a Ctrl-C that ends the test does not end the watcher.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        // Without a mark: a test program started by another must not have its watcher ended
        // by the other's.
        const std::string inherited = std::string(MARK_NAME) + "=";
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) {
            if (!std::string_view(*entry).starts_with(inherited)) env.emplace_back(*entry);
        }
        std::vector<char*> envp = pointers(env);
        pid_t watcher = -1;
        const int rc = ::posix_spawn(&watcher, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_ends[0]);
        // The write end stays open, unseen by children (close-on-exec), until this program ends.
        if (rc != 0) {
            ::close(pipe_ends[1]);
            return;
        }
        ::setenv(MARK_NAME, mark.substr(mark.find('=') + 1).c_str(), 1);
    });
}

}  // namespace

void SpawnActions::open(int fd, std::string path, int flags, mode_t mode) {
    actions_.push_back({fd, -1, std::move(path), flags, mode});
}

void SpawnActions::dup2(int from, int to) { actions_.push_back({to, from, {}, 0, 0}); }

pid_t spawn_bound(const std::vector<std::string>& argv, const SpawnActions& actions, const SpawnOptions& options) {
    if (argv.empty()) throw std::system_error(EINVAL, std::generic_category(), "spawn without a program");
    watch_for_stragglers();
    std::vector<std::string> words = argv;
    const std::string path = options.search_path ? resolve(argv[0]) : argv[0];
    std::vector<std::string> env = options.env;
    if (env.empty()) {
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    } else if (const char* mark = std::getenv(MARK_NAME)) {
        // An environment made before the first start lacks the mark.
        const std::string prefix = std::string(MARK_NAME) + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
        env.push_back(prefix + mark);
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
