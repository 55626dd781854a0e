#include "pipewire_daemon.hpp"

#include "lifetime/removal.hpp"
#include "pulse_clients.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

bool appears(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session manager drives no hardware: on a desktop the machine's own sound server owns
// the cards, and the tests want the null sink to be the only output.
constexpr const char* NO_HARDWARE = R"(alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
)";
constexpr const char* NO_BLUETOOTH = "bluez_monitor.enabled = false\n";

}  // namespace

PipeWireDaemon::PipeWireDaemon(std::optional<unsigned> sink_rate, bool start, std::vector<std::string> daemon_env)
    : sink_rate_(sink_rate), daemon_env_(std::move(daemon_env)) {
    dir_ = fs::temp_directory_path() / ("loudnest-pipewire-" + std::to_string(::getpid()));
    test::remove_test_directory(dir_);
    for (const char* sub : {"run", "run/pulse", "home", "config", "state", "data"}) fs::create_directories(dir_ / sub);
    // The PulseAudio server's directory is made here: a client asking whether the server is
    // up makes it too, and the server gives up when it finds it between its look and its mkdir.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    fs::permissions(dir_ / "run" / "pulse", fs::perms::owner_all);
    write_config();
    point_clients_at(dir_);
    if (start) ready_ = start_bus() && start_server();
}

void PipeWireDaemon::write_config() const {
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    const fs::path wireplumber = dir_ / "config" / "wireplumber";
    fs::create_directories(wireplumber / "main.lua.d");
    fs::create_directories(wireplumber / "bluetooth.lua.d");
    // After the packaged 50-*-config files, which enable them, and before 90-enable-all.
    std::ofstream(wireplumber / "main.lua.d" / "51-no-hardware.lua") << NO_HARDWARE;
    std::ofstream(wireplumber / "bluetooth.lua.d" / "51-no-bluetooth.lua") << NO_BLUETOOTH;
}

std::vector<std::string> PipeWireDaemon::server_env() const {
    const fs::path run = dir_ / "run";
    return {"XDG_RUNTIME_DIR=" + run.string(), "PIPEWIRE_RUNTIME_DIR=" + run.string(),
            "HOME=" + (dir_ / "home").string(), "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
            "XDG_STATE_HOME=" + (dir_ / "state").string(), "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (run / "bus").string(),
            // No X bell, even when a test has a display.
            "DISPLAY=", "WAYLAND_DISPLAY="};
}

bool PipeWireDaemon::start_bus() {
    const fs::path socket = dir_ / "run" / "bus";
    ChildOptions options;
    options.env = server_env();
    try {
        bus_.emplace(std::vector<std::string>{DBUS_DAEMON_PROGRAM, "--session", "--nofork", "--nopidfile",
                                              "--address=unix:path=" + socket.string()},
                     dir_ / "dbus.log", options);
    } catch (const std::exception& error) {
        std::ofstream(dir_ / "dbus.log", std::ios::app) << error.what() << "\n";
        return false;
    }
    return appears(socket, 5s);
}

bool PipeWireDaemon::start_server() {
    ChildOptions options;
    options.env = server_env();
    // A socket a killed server left would pass for the new one before it listens.
    std::error_code ignored;
    fs::remove(dir_ / "run" / "pipewire-0", ignored);
    fs::remove(dir_ / "run" / "pulse" / "native", ignored);
    try {
        ChildOptions graph = options;
        graph.env.insert(graph.env.end(), daemon_env_.begin(), daemon_env_.end());
        pipewire_.emplace(std::vector<std::string>{PIPEWIRE_PROGRAM}, dir_ / "pipewire.log", graph);
        if (!appears(dir_ / "run" / "pipewire-0", 5s)) return false;
        session_manager_.emplace(std::vector<std::string>{WIREPLUMBER_PROGRAM}, dir_ / "wireplumber.log", options);
        pulse_.emplace(std::vector<std::string>{PIPEWIRE_PULSE_PROGRAM}, dir_ / "pipewire-pulse.log", options);
    } catch (const std::exception& error) {
        std::ofstream(dir_ / "pipewire.log", std::ios::app) << error.what() << "\n";
        return false;
    }
    for (int attempt = 0;; ++attempt) {
        if (pulse_->wait(0ms) || pipewire_->wait(0ms)) return false;
        if (pactl({"info"}) == 0) break;
        if (attempt == 200) return false;
        std::this_thread::sleep_for(50ms);
    }
    return load_sink();
}

bool PipeWireDaemon::load_sink() {
    std::vector<std::string> args{"load-module", "module-null-sink", std::string("sink_name=") + SINK};
    if (sink_rate_) args.push_back("rate=" + std::to_string(*sink_rate_));
    if (pactl(args) != 0) return false;
    return becomes_default(SINK, std::string(SINK) + ".monitor");
}

bool PipeWireDaemon::set_default_sink(const std::string& sink) { return becomes_default(sink, std::nullopt); }

bool PipeWireDaemon::becomes_default(const std::string& sink, const std::optional<std::string>& source) {
    // A new sink is not at once a node the default can name, and the session manager
    // applies the default a moment after that.
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (pactl({"set-default-sink", sink}) == 0 && pactl_output({"get-default-sink"}) == sink &&
            (!source || pactl_output({"get-default-source"}) == *source)) {
            return true;
        }
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

bool PipeWireDaemon::restart() {
    players_.clear();
    stop();
    pulse_.reset();
    session_manager_.reset();
    pipewire_.reset();
    ready_ = start_server();
    return ready_;
}

void PipeWireDaemon::stop() {
    // The PulseAudio server first: its clients see the server go, as they would with PulseAudio.
    if (pulse_) pulse_->stop(SIGTERM);
    if (session_manager_) session_manager_->stop(SIGTERM);
    if (pipewire_) pipewire_->stop(SIGTERM);
}

// As with PulseAudio: the clients the test started against this server end before the
// directory goes.
PipeWireDaemon::~PipeWireDaemon() {
    players_.clear();
    stop();
    if (bus_) bus_->stop(SIGTERM);
    release_server_directory(dir_);
}

std::optional<int> PipeWireDaemon::pactl(const std::vector<std::string>& args) { return run_pactl(dir_, args); }

std::string PipeWireDaemon::pactl_output(const std::vector<std::string>& args) { return pactl_text(dir_, args); }

bool PipeWireDaemon::add_null_sink(const std::string& name, const std::string& description) {
    return pactl({"load-module", "module-null-sink", "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""}) == 0;
}

bool PipeWireDaemon::add_null_source(const std::string& name, const std::string& description) {
    return pactl({"load-module", "module-null-sink", "media.class=Audio/Source/Virtual", "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""}) == 0;
}

void PipeWireDaemon::play_tone(unsigned rate, unsigned frequency, const std::string& sink) {
    players_.erase(sink);
    players_.try_emplace(sink, tone_player(dir_, rate, frequency, sink), dir_ / "paplay.log");
}

std::string PipeWireDaemon::log_text() const {
    std::string text;
    for (const char* log : {"dbus.log", "pipewire.log", "wireplumber.log", "pipewire-pulse.log", "pactl.log"}) {
        text += std::string("--- ") + log + "\n" + file_text(dir_ / log);
    }
    return text;
}

}  // namespace loudnest::e2e
