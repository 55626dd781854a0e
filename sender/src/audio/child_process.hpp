#pragma once

#include "common/error.hpp"
#include "core/unique_fd.hpp"

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace loudnest {

// How a child ended, as waitpid() reported it.
struct ProcessEnd {
    int status = 0;

    // Exited by itself with status 0.
    bool success() const;
    // "exit status: 3", or "signal: 9 (SIGKILL)".
    std::string text() const;
};

// A child process with pipes on its standard output and error. It inherits standard
// input, the environment and the working directory, and dies with the thread that
// started it, even when the sender is killed outright.
class ChildProcess {
public:
    struct Started {
        std::shared_ptr<ChildProcess> process;
        UniqueFd stdout_pipe;
        UniqueFd stderr_pipe;
    };

    // Runs `words` (program first, no shell); a program without a slash is looked up
    // along PATH. The error holds the operating system's text only.
    static Result<Started> spawn(const std::vector<std::string>& words);

    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Kills and reaps a child that nobody waited for.
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Sends SIGKILL unless the child has been reaped already.
    void kill();

    // Blocks until the child exits, reaps it and says how it ended.
    Result<ProcessEnd> wait();

private:
    const pid_t pid_;
    // Held while reaping and while signalling, so that a kill never reaches a
    // recycled process ID.
    std::mutex mutex_;
    bool reaped_ = false;
};

}  // namespace loudnest
