#include "pulse_daemon.hpp"

#include "lifetime/descendants.hpp"
#include "lifetime/removal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace loudnest::e2e {
PulseDaemon::PulseDaemon(std::optional<unsigned> sink_rate, bool start) {
    dir_ = fs::temp_directory_path() / ("loudnest-pulse-" + std::to_string(::getpid()));
    test::remove_test_directory(dir_);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_SINK");
    ::unsetenv("PULSE_SOURCE");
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
        dir_ / "daemon.log");
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (daemon_->wait(std::chrono::milliseconds(0))) return false;
        if (pactl({"info"}) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool PulseDaemon::restart() {
    players_.clear();
    stop();
    daemon_.reset();
    ready_ = start_daemon();
    return ready_;
}

std::optional<int> PulseDaemon::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PACTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, dir_ / "pactl.log");
}

std::string PulseDaemon::pactl_output(const std::vector<std::string>& args) {
    const fs::path out = dir_ / "pactl.out";
    fs::remove(out);
    std::vector<std::string> argv{PACTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    run_tool(argv, out);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
    return result;
}

bool PulseDaemon::add_null_sink(const std::string& name, const std::string& description) {
    return pactl({"load-module", "module-null-sink", "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""}) == 0;
}

// Whatever else the test started against this daemon (a sender, its capture helper, a
// browser) ends before the directory goes: such a client writes there while it goes.
PulseDaemon::~PulseDaemon() {
    players_.clear();
    stop();
    if (!test::end_descendants_with_env("XDG_RUNTIME_DIR=" + (dir_ / "run").string())) {
        ADD_FAILURE() << "a client of the test's sound server did not end";
    }
    test::remove_test_directory(dir_);
}

void PulseDaemon::stop() {
    if (daemon_) daemon_->stop(SIGTERM);
}

void PulseDaemon::play_tone(unsigned rate, unsigned frequency, const std::string& sink) {
    const fs::path tone = dir_ / ("tone-" + std::to_string(rate) + "-" + std::to_string(frequency) + ".wav");
    if (!fs::exists(tone)) {
        run_tool({SOX_PROGRAM, "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", tone.string(), "synth", "30",
                  "sine", std::to_string(frequency), "vol", "0.5"},
                 dir_ / "sox.log");
    }
    players_.erase(sink);
    // A short latency keeps the null sink's blocks short, so what plays is heard at once.
    players_.try_emplace(
        sink, std::vector<std::string>{PAPLAY_PROGRAM, "--latency-msec=20", "--device=" + sink, tone.string()},
        dir_ / "paplay.log");
}

std::string PulseDaemon::log_text() const {
    std::ifstream in(dir_ / "daemon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace loudnest::e2e
