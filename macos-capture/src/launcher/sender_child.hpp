#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "engine/descriptor_output.hpp"

namespace loudnest::helper {

// How the sender ended.
struct SenderExit {
    // The exit code, or the signal's number when a signal ended it: the status file's number.
    int termination_status = 0;
    bool by_signal = false;

    // The exit code, or 128 + the signal's number, as a shell reports it: the launcher's own.
    int process_exit_status() const { return by_signal ? 128 + termination_status : termination_status; }
};

// The sender as the launcher's child, started without a shell: its standard input is a pipe whose
// write end only the launcher holds, its standard output and error are the launcher's standard
// error, and it inherits no other descriptor.
//
// Threads: a waiter thread of its own reaps the child and then calls on_exit once.
class SenderChild {
public:
    // An error naming `program` when it cannot be started.
    static Result<std::unique_ptr<SenderChild>> start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& arguments,
                                                      std::function<void(SenderExit)> on_exit);
    // Ends the sender if it still runs, then waits for the waiter thread and closes the pipe:
    // nothing may write into input() by then.
    ~SenderChild();
    SenderChild(const SenderChild&) = delete;
    SenderChild& operator=(const SenderChild&) = delete;

    // The pipe into the sender's standard input.
    Output& input() { return *input_; }
    // Names the child for as long as this object lives, even once it is reaped, so a signal sent
    // through it never reaches a process that took over its number.
    int pid_descriptor() const { return pid_descriptor_; }
    pid_t pid() const { return pid_; }
    // Sends SIGTERM; nothing happens once the sender has ended.
    void terminate() const;

private:
    SenderChild() = default;

    pid_t pid_ = -1;
    int pid_descriptor_ = -1;
    int input_descriptor_ = -1;
    std::optional<DescriptorOutput> input_;
    std::thread waiter_;
};

}  // namespace loudnest::helper
