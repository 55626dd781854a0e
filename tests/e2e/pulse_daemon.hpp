#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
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

// A private PulseAudio daemon with one null sink, whose monitor is the default source.
// While it lives, this process's environment points every PulseAudio client it starts
// (the sender included) at the daemon and forbids them to spawn one of their own.
class PulseDaemon {
public:
    // `sink_rate` sets the sink's rate; without it the daemon's default (44100 Hz) holds.
    explicit PulseDaemon(std::optional<unsigned> sink_rate = std::nullopt, bool start = true);
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // Whether `pactl info` answered in time.
    bool ready() const { return ready_; }
    // Ends the daemon while clients may still be connected.
    void stop();
    // Starts it again after stop(), with the same sink and runtime directory; whether it answers.
    bool restart();
    // Plays a sine at half scale, sampled at `rate`, into `sink` for about 30 s, replacing what
    // played there before. The sink takes on the rate of what plays while it is idle.
    void play_tone(unsigned rate, unsigned frequency = 440, const std::string& sink = SINK);
    // Ends what play_tone started on `sink`.
    void stop_tone(const std::string& sink = SINK) { players_.erase(sink); }
    // Another null sink; `description` is the name users see. Whether the server took it.
    bool add_null_sink(const std::string& name, const std::string& description);
    // Runs pactl with these arguments; its exit status (nothing when it took too long).
    std::optional<int> pactl(const std::vector<std::string>& args);
    // What `pactl` printed for those arguments, trimmed.
    std::string pactl_output(const std::vector<std::string>& args);
    pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
    std::string log_text() const;

    static constexpr const char* SINK = "loudnest_e2e";

private:
    bool start_daemon();

    std::filesystem::path dir_;
    std::optional<unsigned> sink_rate_;
    std::optional<Child> daemon_;
    std::map<std::string, Child> players_;
    bool ready_ = false;
};

}  // namespace loudnest::e2e
