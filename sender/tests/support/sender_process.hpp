#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::test {

// A port on 127.0.0.1 that nothing listens on right now.
std::uint16_t free_port();

struct SenderOptions {
    SenderOptions(std::vector<std::string> args_ = {}, bool pipe_stdin_ = false)
        : args(std::move(args_)), pipe_stdin(pipe_stdin_) {}

    std::vector<std::string> args;  // after the program path
    std::vector<std::string> extra_env;  // "NAME=value" added to the environment
    bool pipe_stdin = false;  // else standard input is /dev/null
    std::optional<std::string> program;  // defaults to the built sender
    // A network namespace (its `ip netns` name) to run in; the PID held is still the program's.
    std::optional<std::string> netns;
};

// A running sender started by a test; killed and reaped when released.
class SenderProcess {
public:
    explicit SenderProcess(SenderOptions options);
    ~SenderProcess();
    SenderProcess(const SenderProcess&) = delete;
    SenderProcess& operator=(const SenderProcess&) = delete;

    // Reads standard output until the three ready lines have arrived.
    // False when the process ended or the time ran out first.
    bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // Waits for the process to end; its exit status, or nothing on timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    void write_stdin(const void* data, std::size_t size);
    // The write end of its standard input (with `pipe_stdin`), for a writer of its own.
    int stdin_fd() const { return stdin_fd_; }
    void close_stdin();
    void signal(int sig);

    pid_t pid() const { return pid_; }
    const std::vector<std::string>& stdout_lines() const { return stdout_lines_; }
    // Everything the process wrote to standard error so far (after it ended: all of it).
    std::string stderr_text();
    // Standard output not yet taken as lines, up to its end (blocks until the process closes it).
    std::string rest_of_stdout();
    const std::string& payload() const { return payload_; }
    std::string token() const;

private:
    bool read_line(std::string& line, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::string stdout_buffer_;
    std::vector<std::string> stdout_lines_;
    std::string stderr_;
    std::string payload_;
    std::optional<int> exit_status_;
};

// Runs a sender to completion with the given arguments.
struct CompletedRun {
    int status = -1;
    std::string out;
    std::string err;
};
CompletedRun run_sender(const std::vector<std::string>& args,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace loudnest::test
