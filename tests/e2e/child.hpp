#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// How a Child starts beside its arguments.
struct ChildOptions {
    std::vector<std::string> env;  // "NAME=value" set on top of this process's environment
    bool pipe_stdin = false;  // else standard input is /dev/null
    // The program leads a process group of its own, and stop() signals the whole group:
    // for programs that start helpers of their own (browsers, their drivers).
    bool own_group = false;
};

// A program a test started; killed and reaped when released.
class Child {
public:
    // Standard output and error go to `log` (appended).
    Child(const std::vector<std::string>& argv, const std::filesystem::path& log, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The write end of its standard input (with `pipe_stdin`), or -1.
    int stdin_fd() const { return stdin_fd_; }
    // Closes its standard input: a reader of it sees the end.
    void close_stdin();
    // Its exit status (128 + signal when killed), or nothing when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Sends `sig`, waits up to 10 s, then kills; in its own group, whatever of the group is
    // left once the leader has ended is killed too.
    void stop(int sig);

private:
    bool ended(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    bool own_group_ = false;
    std::optional<int> status_;
};

// Runs `argv` to its end; its exit status, or nothing when it took too long.
std::optional<int> run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace loudnest::e2e
