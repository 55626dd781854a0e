#include "audio/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace loudnest {
namespace {

// The paths to try, in order, the way execvp() would try them.
std::vector<std::string> exec_candidates(const std::string& program) {
    if (program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    const std::string_view dirs = path ? path : "/bin:/usr/bin";
    std::vector<std::string> candidates;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        std::string dir(dirs.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        // An empty entry stands for the working directory.
        candidates.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return candidates;
}

int close_both(int fds[2]) {
    const int saved = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return saved;
}

// A pipe whose ends both lie above 2, so that moving them onto the child's standard
// descriptors can never overwrite one with the other, even when the sender itself
// was started with some of 0-2 closed.
bool make_pipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int i = 0; i < 2; ++i) {
        if (fds[i] > 2) continue;
        const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            errno = close_both(fds);
            return false;
        }
        ::close(fds[i]);
        fds[i] = moved;
    }
    return true;
}

// Runs in the forked child: async-signal-safe calls only, since the parent has
// other threads whose locks were copied mid-use.
[[noreturn]] void exec_child(pid_t parent, int out_w, int err_w, int report_w, char* const argv[],
                             const std::vector<const char*>& paths) {
    int error = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        error = errno;
    } else if (::getppid() != parent) {
        // The sender died before the death signal was armed.
        ::_exit(127);
    } else {
        // The sender ignores SIGPIPE for its sockets; a capture program should not inherit that.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(out_w, STDOUT_FILENO) < 0 || ::dup2(err_w, STDERR_FILENO) < 0) {
            error = errno;
        } else {
            bool denied = false;
            for (const char* path : paths) {
                ::execve(path, argv, environ);
                error = errno;
                if (error == EACCES) {
                    denied = true;
                } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
                           error != ETIMEDOUT) {
                    break;
                }
            }
            if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
        }
    }
    [[maybe_unused]] const auto written = ::write(report_w, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

Result<ChildProcess::Started> ChildProcess::spawn(const std::vector<std::string>& words) {
    // Everything the child needs is built before fork().
    std::vector<char*> argv;
    for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    const std::vector<std::string> candidates = exec_candidates(words.at(0));
    std::vector<const char*> paths;
    for (const auto& candidate : candidates) paths.push_back(candidate.c_str());

    int out[2], err[2], report[2];
    if (!make_pipe(out)) return Error(os_error_text(errno));
    if (!make_pipe(err)) {
        const int saved = close_both(out);
        return Error(os_error_text(saved));
    }
    if (!make_pipe(report)) {
        close_both(out);
        const int saved = close_both(err);
        return Error(os_error_text(saved));
    }

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(parent, out[1], err[1], report[1], argv.data(), paths);
    const int fork_error = errno;
    ::close(out[1]);
    ::close(err[1]);
    ::close(report[1]);
    UniqueFd stdout_pipe(out[0]), stderr_pipe(err[0]), report_pipe(report[0]);
    if (pid < 0) return Error(os_error_text(fork_error));

    // The report pipe closes on a successful exec; otherwise it carries the error number.
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(report_pipe.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    auto process = std::make_shared<ChildProcess>(pid);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        [[maybe_unused]] auto reaped = process->wait();
        return Error(os_error_text(exec_error));
    }
    return Started{std::move(process), std::move(stdout_pipe), std::move(stderr_pipe)};
}

ChildProcess::~ChildProcess() {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
}

void ChildProcess::kill() {
    std::lock_guard lock(mutex_);
    if (!reaped_) ::kill(pid_, SIGKILL);
}

Result<ProcessEnd> ChildProcess::wait() {
    // Wait without reaping first, so that kill() can keep using the ID until the reap
    // below, which happens under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) return Error(os_error_text(errno));
    }
    std::lock_guard lock(mutex_);
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {}
    if (done < 0) return Error(os_error_text(errno));
    reaped_ = true;
    return ProcessEnd{status};
}

bool ProcessEnd::success() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::string ProcessEnd::text() const {
    if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::string said = "signal: " + std::to_string(signal);
        if (const char* name = ::sigabbrev_np(signal)) said += std::string(" (SIG") + name + ")";
        return said;
    }
    return "wait status: " + std::to_string(status);
}

}  // namespace loudnest
