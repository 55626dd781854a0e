#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// A program a test started; killed and reaped when released.
class Child {
public:
    // Standard output and error go to `log` (appended), standard input is /dev/null.
    Child(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Its exit status (128 + signal when killed), or nothing when the time ran out.
    std::optional<int> wait(std::chrono::milliseconds limit);
    void stop(int sig);

private:
    pid_t pid_ = -1;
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
    // Plays a 440 Hz sine at half scale, sampled at `rate`, into the sink for about 30 s.
    // The sink takes on the rate of what plays while it is idle.
    void play_tone(unsigned rate);
    std::string log_text() const;

    static constexpr const char* SINK = "loudnest_e2e";

private:
    std::filesystem::path dir_;
    std::optional<Child> daemon_;
    std::optional<Child> player_;
    bool ready_ = false;
};

}  // namespace loudnest::e2e
