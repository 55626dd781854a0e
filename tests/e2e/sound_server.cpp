/*
 * Puts two unrelated daemon classes behind the SoundServer interface, so that tests can run
 * against either kind. start_sound_server picks the instantiation of Served, which owns its daemon
 * by value and forwards each call to it. The one call that differs by kind is add_null_source,
 * settled at compile time.
 */
#include "sound_server.hpp"

#include "pipewire_daemon.hpp"
#include "pulse_daemon.hpp"

#include <string_view>
#include <utility>

namespace loudnest::e2e {
namespace {

// Daemon and Kind must be paired correctly by start_sound_server, since kind() reports the
// parameter and does not ask the daemon.
template <typename Daemon, ServerKind Kind>
class Served final : public SoundServer {
public:
    // The true asks the daemon to start during construction.
    Served(std::optional<unsigned> sink_rate, std::vector<std::string> daemon_env)
        : daemon_(sink_rate, true, std::move(daemon_env)) {}

    ServerKind kind() const override { return Kind; }
    bool ready() const override { return daemon_.ready(); }
    void stop() override { daemon_.stop(); }
    bool restart() override { return daemon_.restart(); }
    void play_tone(unsigned rate, unsigned frequency, const std::string& sink) override {
        daemon_.play_tone(rate, frequency, sink);
    }
    void stop_tone(const std::string& sink) override { daemon_.stop_tone(sink); }
    bool add_null_sink(const std::string& name, const std::string& description) override {
        return daemon_.add_null_sink(name, description);
    }
    bool set_default_sink(const std::string& sink) override { return daemon_.set_default_sink(sink); }
    bool add_null_source(const std::string& name, const std::string& description) override {
        // The branch not taken is discarded at compile time, which it must be: PulseDaemon has no
        // add_null_source to call.
        if constexpr (Kind == ServerKind::PipeWire) {
            return daemon_.add_null_source(name, description);
        } else {
            // The single quotes are meant for the server's module argument parser and not for a
            // shell; they keep a description with spaces in one value.
            return daemon_.pactl({"load-module", "module-null-source", "source_name=" + name,
                                  "description='" + description + "'"}) == 0;
        }
    }
    std::optional<int> pactl(const std::vector<std::string>& args) override { return daemon_.pactl(args); }
    std::string pactl_output(const std::vector<std::string>& args) override { return daemon_.pactl_output(args); }
    pid_t pid() const override { return daemon_.pid(); }
    std::string log_text() const override { return daemon_.log_text(); }

private:
    Daemon daemon_;
};

// Callers use SoundServer::SINK as the default argument while the daemon names its sink by its own
// constant; if they differed, tones would go to a sink that does not exist. string_view compares
// the text, not the pointers.
static_assert(std::string_view(PulseDaemon::SINK) == SoundServer::SINK);

}  // namespace

std::string kind_name(ServerKind kind) { return kind == ServerKind::PipeWire ? "PipeWire" : "PulseAudio"; }

std::string server_option(ServerKind kind) { return kind == ServerKind::PipeWire ? "pipewire" : "pulseaudio"; }

// Nothing here checks that the server answers, so callers test ready() before relying on it. The
// daemon ends with the returned object.
std::unique_ptr<SoundServer> start_sound_server(ServerKind kind, std::optional<unsigned> sink_rate,
                                                std::vector<std::string> daemon_env) {
    if (kind == ServerKind::PipeWire) {
        return std::make_unique<Served<PipeWireDaemon, ServerKind::PipeWire>>(sink_rate, std::move(daemon_env));
    }
    return std::make_unique<Served<PulseDaemon, ServerKind::PulseAudio>>(sink_rate, std::move(daemon_env));
}

}  // namespace loudnest::e2e
