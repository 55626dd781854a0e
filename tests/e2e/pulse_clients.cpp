/*
 * Runs command-line sound tools against one test server, whose directory holds the runtime files,
 * client settings, logs and generated tones. point_clients_at comes first, since it sets the
 * environment that clients started later take over. release_server_directory comes last and finds
 * those clients by the same XDG_RUNTIME_DIR value, so both must build it as dir/run.
 */
#include "pulse_clients.hpp"

#include "child.hpp"
#include "lifetime/descendants.hpp"
#include "lifetime/removal.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace loudnest::e2e {

void point_clients_at(const fs::path& dir) {
    ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (dir / "client.conf").c_str(), 1);
    // Left set, these could send a client to another server or device despite the settings above.
    for (const char* name : {"PULSE_SERVER", "PULSE_SINK", "PULSE_SOURCE", "PIPEWIRE_REMOTE"}) ::unsetenv(name);
}

std::optional<int> run_pactl(const fs::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{PACTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, dir / "pactl.log");
}

std::string pactl_text(const fs::path& dir, const std::vector<std::string>& args) {
    const fs::path out = dir / "pactl.out";
    // Without this, a run that writes nothing could return the previous call's answer. The exit
    // status is not looked at below.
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

std::vector<std::string> tone_player(const fs::path& dir, unsigned rate, unsigned frequency, const std::string& sink) {
    const fs::path tone = dir / ("tone-" + std::to_string(rate) + "-" + std::to_string(frequency) + ".wav");
    // The file name carries rate and frequency, as in tone-48000-440.wav, so each pair is
    // generated once and reused for any sink.
    if (!fs::exists(tone)) {
        run_tool({SOX_PROGRAM, "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", tone.string(), "synth", "30",
                  "sine", std::to_string(frequency), "vol", "0.5"},
                 dir / "sox.log");
    }
    // A short latency keeps the null sink's blocks short, so what plays is heard at once.
    return {PAPLAY_PROGRAM, "--latency-msec=20", "--device=" + sink, tone.string()};
}

void release_server_directory(const fs::path& dir) {
    // A client that does not end is recorded as a failure, but the directory is still removed.
    if (!test::end_descendants_with_env("XDG_RUNTIME_DIR=" + (dir / "run").string())) {
        ADD_FAILURE() << "a client of the test's sound server did not end";
    }
    test::remove_test_directory(dir);
}

}  // namespace loudnest::e2e
