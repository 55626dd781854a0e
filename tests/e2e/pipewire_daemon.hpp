#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pulse_daemon.hpp"

namespace loudnest::e2e {

// A private PipeWire with its PulseAudio server and session manager, on a session bus of its
// own, with one null sink as the default output (its monitor the default source). While it
// lives, this process's environment points every PulseAudio client it starts at it.
class PipeWireDaemon {
public:
    // `sink_rate` sets the null sink's rate; the graph itself runs at 48000 Hz. `daemon_env`
    // ("NAME=value") is added to the environment of PipeWire alone, whose timer drives the
    // graph: a clock that runs fast under libfaketime, say.
    explicit PipeWireDaemon(std::optional<unsigned> sink_rate = std::nullopt, bool start = true,
                            std::vector<std::string> daemon_env = {});
    // Never throws: ends what it started and removes its directory, whatever is left of it.
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    // Whether the PulseAudio server answered and the null sink is the default.
    bool ready() const { return ready_; }
    // Its runtime directory, home, configuration and logs; removed when it goes.
    const std::filesystem::path& dir() const { return dir_; }
    // Ends the sound server (PipeWire, its session manager and its PulseAudio server) while
    // clients may still be connected; the session bus stays.
    void stop();
    // Starts it again after stop(), with the same sink and runtime directory; whether it answers.
    bool restart();
    // As PulseDaemon's: a half-scale sine into `sink` for about 30 s.
    void play_tone(unsigned rate, unsigned frequency = 440, const std::string& sink = SINK);
    void stop_tone(const std::string& sink = SINK) { players_.erase(sink); }
    bool add_null_sink(const std::string& name, const std::string& description);
    // Makes `sink` the default output once the session manager has taken it; whether it did.
    bool set_default_sink(const std::string& sink);
    // A source that is no monitor; its PulseAudio server has no null source of its own.
    bool add_null_source(const std::string& name, const std::string& description);
    std::optional<int> pactl(const std::vector<std::string>& args);
    std::string pactl_output(const std::vector<std::string>& args);
    // The PulseAudio server's PID: the process clients talk to.
    pid_t pid() const { return pulse_ ? pulse_->pid() : -1; }
    // What the bus and the three servers logged.
    std::string log_text() const;

    static constexpr const char* SINK = PulseDaemon::SINK;

private:
    bool start_bus();
    bool start_server();
    void write_config() const;
    std::vector<std::string> server_env() const;
    bool load_sink();
    // Sets the default sink until it reads back, and the default source too when given.
    bool becomes_default(const std::string& sink, const std::optional<std::string>& source);

    std::filesystem::path dir_;
    std::optional<unsigned> sink_rate_;
    std::vector<std::string> daemon_env_;
    std::optional<Child> bus_;
    std::optional<Child> pipewire_;
    std::optional<Child> session_manager_;
    std::optional<Child> pulse_;
    std::map<std::string, Child> players_;
    bool ready_ = false;
};

}  // namespace loudnest::e2e
