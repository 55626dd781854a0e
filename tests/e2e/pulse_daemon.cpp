#include "pulse_daemon.hpp"

#include "lifetime/removal.hpp"
#include "pulse_clients.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace loudnest::e2e {
PulseDaemon::PulseDaemon(std::optional<unsigned> sink_rate, bool start, std::vector<std::string> daemon_env)
    : daemon_env_(std::move(daemon_env)) {
    dir_ = fs::temp_directory_path() / ("loudnest-pulse-" + std::to_string(::getpid()));
    test::remove_test_directory(dir_);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    // Clients that ask the server for its rate (Chromium does) open at the sink's, as on a
    // phone whose output runs at one rate, rather than at 44100 Hz and resampled on the way.
    if (sink_rate) {
        fs::create_directories(dir_ / "home/.config/pulse");
        std::ofstream(dir_ / "home/.config/pulse/daemon.conf") << "default-sample-rate = " << *sink_rate << "\n";
    }
    point_clients_at(dir_);
    sink_rate_ = sink_rate;
    if (start) ready_ = start_daemon();
}

bool PulseDaemon::start_daemon() {
    std::string sink = std::string("module-null-sink sink_name=") + SINK;
    if (sink_rate_) sink += " rate=" + std::to_string(*sink_rate_);
    daemon_.emplace(
        std::vector<std::string>{PULSEAUDIO_PROGRAM, "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--realtime=no", "--high-priority=no", "--log-target=stderr", "--load=" + sink,
                                 "--load=module-native-protocol-unix"},
        dir_ / "daemon.log", ChildOptions{.env = daemon_env_});
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (daemon_->wait(std::chrono::milliseconds(0))) return false;
        if (pactl({"info"}) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Only the sink named SINK comes back; those from add_null_sink() must be added again, and tones
// started again.
bool PulseDaemon::restart() {
    players_.clear();
    stop();
    daemon_.reset();
    ready_ = start_daemon();
    return ready_;
}

std::optional<int> PulseDaemon::pactl(const std::vector<std::string>& args) { return run_pactl(dir_, args); }

std::string PulseDaemon::pactl_output(const std::vector<std::string>& args) { return pactl_text(dir_, args); }

bool PulseDaemon::add_null_sink(const std::string& name, const std::string& description) {
    // No shell is involved: the double quotes are for the module's arguments and the single quotes
    // for the property list, so description must contain neither kind.
    return pactl({"load-module", "module-null-sink", "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""}) == 0;
}

// Whatever else the test started against this daemon (a sender, its capture helper, a
// browser) ends before the directory goes: such a client writes there while it goes.
PulseDaemon::~PulseDaemon() {
    players_.clear();
    stop();
    release_server_directory(dir_);
}

void PulseDaemon::stop() {
    if (daemon_) daemon_->stop(SIGTERM);
}

void PulseDaemon::play_tone(unsigned rate, unsigned frequency, const std::string& sink) {
    players_.erase(sink);
    players_.try_emplace(sink, tone_player(dir_, rate, frequency, sink), dir_ / "paplay.log");
}

std::string PulseDaemon::log_text() const {
    std::ifstream in(dir_ / "daemon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace loudnest::e2e
