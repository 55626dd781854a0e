#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// A sound server a test starts for itself, whichever its kind: the tests that only speak the
// PulseAudio protocol run against each.
namespace loudnest::e2e {

enum class ServerKind { PulseAudio, PipeWire };

// "PulseAudio" or "PipeWire", as test names show it.
std::string kind_name(ServerKind kind);
// "pulseaudio" or "pipewire", as a command line names it.
std::string server_option(ServerKind kind);
// For the test framework's messages.
inline void PrintTo(ServerKind kind, std::ostream* out) { *out << kind_name(kind); }

inline constexpr ServerKind ALL_SERVER_KINDS[] = {ServerKind::PulseAudio, ServerKind::PipeWire};

// What PulseDaemon and PipeWireDaemon offer; see PulseDaemon for each.
class SoundServer {
public:
    // The null sink every server starts with.
    static constexpr const char* SINK = "loudnest_e2e";

    virtual ~SoundServer() = default;
    virtual ServerKind kind() const = 0;
    virtual bool ready() const = 0;
    virtual void stop() = 0;
    virtual bool restart() = 0;
    // The defaults are the base's: callers go through this interface.
    virtual void play_tone(unsigned rate, unsigned frequency = 440, const std::string& sink = SINK) = 0;
    virtual void stop_tone(const std::string& sink = SINK) = 0;
    virtual bool add_null_sink(const std::string& name, const std::string& description) = 0;
    virtual bool set_default_sink(const std::string& sink) = 0;
    // A source that is no monitor, such as a microphone; whether the server took it.
    virtual bool add_null_source(const std::string& name, const std::string& description) = 0;
    virtual std::optional<int> pactl(const std::vector<std::string>& args) = 0;
    virtual std::string pactl_output(const std::vector<std::string>& args) = 0;
    virtual pid_t pid() const = 0;
    virtual std::string log_text() const = 0;
};

// Started, with the null sink (at `sink_rate`, when given) as the default output;
// `daemon_env` is added to the environment of the process whose clock drives the output.
std::unique_ptr<SoundServer> start_sound_server(ServerKind kind, std::optional<unsigned> sink_rate = std::nullopt,
                                                std::vector<std::string> daemon_env = {});

}  // namespace loudnest::e2e
