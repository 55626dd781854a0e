/*
 * Starts a program with its input and output redirected, then follows it by polling every 10 ms
 * until it ends or a time limit passes. The exit status is stored in `status_` when the process is
 * reaped, and from then on its PID may belong to another process. So `wait()` and `stop()` look at
 * `status_` first, and `ended()` only peeks. The destructor runs through `stop()`, so a Child that
 * goes out of scope leaves no zombie.
 */
#include "child.hpp"

#include "lifetime/bound_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

// An exit code of 3 stays 3, while death by SIGKILL (9) reads as 128 + 9 = 137.
int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

Child::Child(const std::vector<std::string>& argv, const fs::path& log, const ChildOptions& options)
    : own_group_(options.own_group) {
    int stdin_pipe[2] = {-1, -1};
    // Without O_CLOEXEC the program would inherit the write end of its own input and never see it
    // end; the copy that dup2 makes does not carry the flag.
    if (options.pipe_stdin && ::pipe2(stdin_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for " + argv[0]);
    test::SpawnActions actions;
    if (options.pipe_stdin) {
        actions.dup2(stdin_pipe[0], STDIN_FILENO);
    } else {
        actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    actions.open(STDOUT_FILENO, log.string(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    actions.dup2(STDOUT_FILENO, STDERR_FILENO);
    test::SpawnOptions spawn{.env = options.env, .search_path = false, .new_group = own_group_};
    // The options' variables replace any of the same name.
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        // The '=' must follow the name directly: "PATH=/bin" replaces PATH, but "PATHS=x" does
        // not.
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& own) {
            return own.size() > name.size() && own.compare(0, name.size(), name) == 0 && own[name.size()] == '=';
        });
        if (!replaced) spawn.env.emplace_back(text);
    }
    try {
        pid_ = test::spawn_bound(argv, actions, spawn);
    } catch (const std::system_error& error) {
        // The destructor does not run for a constructor that throws, so both ends are closed here.
        if (options.pipe_stdin) {
            ::close(stdin_pipe[0]);
            ::close(stdin_pipe[1]);
        }
        throw std::runtime_error(error.what());
    }
    if (options.pipe_stdin) {
        ::close(stdin_pipe[0]);
        stdin_fd_ = stdin_pipe[1];
    }
}

Child::~Child() {
    close_stdin();
    stop(SIGKILL);
}

void Child::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A process can be reaped only once, so a later call returns the stored status. A limit of 0
    // still polls once.
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = decode_status(raw);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

// Whether the program has ended, without reaping it: while it is a zombie its PID, and so
// its group's, cannot be taken by another process.
bool Child::ended(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Zeroed because waitid also returns 0 when nothing has ended yet; only `si_pid` tells the
        // two apart.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Child::stop(int sig) {
    // Already reaped: the PID may have been reused, so nothing is signalled.
    if (status_) return;
    const pid_t target = own_group_ ? -pid_ : pid_;
    ::kill(target, sig);
    if (!ended(std::chrono::seconds(10))) ::kill(target, SIGKILL);
    ended(std::chrono::seconds(10));
    // Helpers that outlived their leader.
    if (own_group_) ::kill(-pid_, SIGKILL);
    // Reaping comes last, since it gives up the PID that the group kill above relies on.
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = decode_status(raw);
}

std::optional<int> run_tool(const std::vector<std::string>& argv, const fs::path& log,
                            std::chrono::milliseconds limit) {
    // On a timeout the destructor kills the program as this function returns.
    Child child(argv, log);
    return child.wait(limit);
}

}  // namespace loudnest::e2e
