#pragma once

#include "child.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// A private PulseAudio daemon with one null sink, whose monitor is the default source.
// While it lives, this process's environment points every PulseAudio client it starts
// (the sender included) at the daemon and forbids them to spawn one of their own.
class PulseDaemon {
public:
    // `sink_rate` sets the sink's rate and the server's default; without it the daemon's
    // default (44100 Hz) holds.
    // `daemon_env` ("NAME=value") is added to the daemon's own environment only: a clock
    // that runs fast under libfaketime, say.
    explicit PulseDaemon(std::optional<unsigned> sink_rate = std::nullopt, bool start = true,
                         std::vector<std::string> daemon_env = {});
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
    // Makes `sink` the default output; whether the server took it.
    bool set_default_sink(const std::string& sink) { return pactl({"set-default-sink", sink}) == 0; }
    // Runs pactl with these arguments; its exit status (nothing when it took too long).
    std::optional<int> pactl(const std::vector<std::string>& args);
    // What `pactl` printed for those arguments, trimmed.
    std::string pactl_output(const std::vector<std::string>& args);
    pid_t pid() const { return daemon_ ? daemon_->pid() : -1; }
    // Its runtime directory, home and logs; removed when it goes.
    const std::filesystem::path& dir() const { return dir_; }
    std::string log_text() const;

    static constexpr const char* SINK = "loudnest_e2e";

private:
    bool start_daemon();

    std::filesystem::path dir_;
    std::optional<unsigned> sink_rate_;
    std::vector<std::string> daemon_env_;
    std::optional<Child> daemon_;
    std::map<std::string, Child> players_;
    bool ready_ = false;
};

}  // namespace loudnest::e2e
