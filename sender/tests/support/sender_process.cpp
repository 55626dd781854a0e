/*
 * Runs a sender as a child process with its output on pipes, and optionally its input, so that
 * tests can drive it and inspect what it prints. The constructor spawns it, wait_ready consumes
 * stdout line by line up to the payload, and wait_exit reaps it and remembers the status. Standard
 * output stays blocking and is polled before each line read, whereas standard error is
 * non-blocking and collected in passing. Once exit_status_ is set the PID is no longer the
 * child's, which is why the destructor checks it before killing.
 */
#include "support/sender_process.hpp"

#include "lifetime/bound_spawn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace loudnest::test {
namespace {

// Meant for the non-blocking stderr pipe, where read fails as soon as the pipe is empty; on a
// blocking descriptor this would wait for the end of the stream.
void drain(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

// Follows the shell's convention: exit code 3 stays 3, and death by SIGKILL (9) becomes 137.
int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port stays zero, which asks the kernel to pick a free one at bind; getsockname then
    // tells which.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

SenderProcess::SenderProcess(SenderOptions options) {
    int in[2] = {-1, -1}, out[2], err[2];
    // With O_CLOEXEC the child does not inherit the original pipe ends, only the copies that dup2
    // puts on its standard streams.
    if (options.pipe_stdin && ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");

    SpawnActions actions;
    if (options.pipe_stdin) {
        actions.dup2(in[0], STDIN_FILENO);
    } else {
        actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    }
    actions.dup2(out[1], STDOUT_FILENO);
    actions.dup2(err[1], STDERR_FILENO);

    const std::string program = options.program.value_or(LOUDNEST_SENDER_BIN);
    std::vector<std::string> argv_strings{program};
    if (options.netns) {
        // `ip netns exec` execs the program in its own place (it forks only in batch mode).
        argv_strings = {IP_PROGRAM, "netns", "exec", *options.netns, program};
    }
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    SpawnOptions spawn;
    // The inherited environment comes first; a name that extra_env gives again is appended as a
    // second entry, not replaced.
    for (char** e = environ; *e != nullptr; ++e) spawn.env.emplace_back(*e);
    spawn.env.insert(spawn.env.end(), options.extra_env.begin(), options.extra_env.end());

    // The error is kept until the pipes are closed, since the destructor does not run when the
    // constructor throws.
    std::string failure;
    try {
        pid_ = spawn_bound(argv_strings, actions, spawn);
    } catch (const std::system_error& error) {
        failure = error.what();
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent must give up the child's ends: an open write end here would keep stdout and
    // stderr from ever reaching their end, and an open read end would hide from write_stdin that
    // the child is gone.
    if (options.pipe_stdin) ::close(in[0]);
    if (!failure.empty()) {
        if (options.pipe_stdin) ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error(failure);
    }
    // Without pipe_stdin this is still -1, which close_stdin and the destructor take as nothing to
    // close.
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    stderr_fd_ = err[0];
    ::fcntl(stderr_fd_, F_SETFL, O_NONBLOCK);
}

SenderProcess::~SenderProcess() {
    // The check on pid_ matters because kill with -1 would signal every process the user may
    // signal.
    if (!exit_status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
    }
    for (int fd : {stdin_fd_, stdout_fd_, stderr_fd_}) {
        if (fd >= 0) ::close(fd);
    }
}

bool SenderProcess::read_line(std::string& line, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // Buffered text is searched before the clock is checked, so a line already received is
        // returned even past the deadline. From "a\nb" the line is "a", and "b" stays for the next
        // call.
        const std::size_t newline = stdout_buffer_.find('\n');
        if (newline != std::string::npos) {
            line = stdout_buffer_.substr(0, newline);
            stdout_buffer_.erase(0, newline + 1);
            stdout_lines_.push_back(line);
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{stdout_fd_, POLLIN, 0};
        // A timeout or an interrupted poll goes round again, where the deadline check decides.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
        // At the end of the stream an unfinished last line stays in the buffer, where
        // rest_of_stdout picks it up.
        if (got <= 0) return false;
        stdout_buffer_.append(buffer, static_cast<std::size_t>(got));
    }
}

bool SenderProcess::wait_ready(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (read_line(line, deadline)) {
        if (line.starts_with("Payload: ")) {
            // Nine is the length of the prefix, including its space. Lines before this one remain
            // available through stdout_lines().
            payload_ = line.substr(9);
            return true;
        }
    }
    return false;
}

std::optional<int> SenderProcess::wait_exit(std::chrono::milliseconds limit) {
    // A child can be reaped only once, so later calls answer from the stored status.
    if (exit_status_) return exit_status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            exit_status_ = decode_status(raw);
            // The pipe still holds what the process wrote just before it ended.
            drain(stderr_fd_, stderr_);
            return exit_status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        drain(stderr_fd_, stderr_);  // keep the pipe from filling up
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SenderProcess::write_stdin(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // A pipe may take only part of the data, so the loop advances by what was accepted.
        const ssize_t put = ::write(stdin_fd_, bytes, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("write to sender stdin: ") + std::strerror(errno));
        }
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
}

void SenderProcess::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::string SenderProcess::rest_of_stdout() {
    std::string text = std::move(stdout_buffer_);
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    stdout_buffer_.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

void SenderProcess::signal(int sig) { ::kill(pid_, sig); }

std::string SenderProcess::stderr_text() {
    drain(stderr_fd_, stderr_);
    return stderr_;
}

std::string SenderProcess::token() const {
    const std::size_t start = payload_.find("token=");
    if (start == std::string::npos) return {};
    // In "x?token=abc&y=1" start is 2 and the ampersand is at 11, so 11 - 2 - 6 = 3 characters are
    // taken. Without an ampersand npos makes the count huge, and substr stops at the end of the
    // text.
    return payload_.substr(start + 6, payload_.find('&', start) - start - 6);
}

CompletedRun run_sender(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    SenderProcess process{SenderOptions(args)};
    CompletedRun run;
    const auto status = process.wait_exit(limit);
    // Minus one stands for a timeout; decode_status yields no negative value.
    run.status = status.value_or(-1);
    run.out = process.rest_of_stdout();
    run.err = process.stderr_text();
    return run;
}

}  // namespace loudnest::test
