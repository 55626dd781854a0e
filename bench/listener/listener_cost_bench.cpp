// What a listener costs the browser, against what the browser's own media pipeline costs,
// all in one run of one headless Chromium: the `/listen` page on each of its paths, an
// <audio> element looping an Ogg Vorbis tone from a local file, and a bare AudioContext
// with one oscillator. Each plays for a while first, then the CPU time of all of the
// browser's processes is taken over a window.
//
//   listener_cost_bench [--settle 8] [--seconds 30] [--rounds 1]
#include "bench_options.hpp"
#include "chromium.hpp"
#include "proc_cpu.hpp"
#include "process_tree.hpp"
#include "pulse_daemon.hpp"

#include "support/sender_process.hpp"

#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace loudnest;
using namespace std::chrono_literals;

namespace {

std::map<pid_t, std::uint64_t> cpu_by_process(pid_t root) {
    std::map<pid_t, std::uint64_t> cpu;
    for (const pid_t pid : bench::process_tree(root)) cpu[pid] = bench::stat_cpu_ns(pid);
    return cpu;
}

// The two pages the browser's own pipeline plays, next to the tone they loop.
void write_reference_pages(const fs::path& dir) {
    fs::create_directories(dir);
    const std::string tone = (dir / "tone.ogg").string();
    const std::string command = "sox -q -n -r 48000 -c 2 '" + tone + "' synth 10 sine 440 vol 0.12";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sox could not write " + tone);
    std::ofstream(dir / "audio.html") << R"html(<!doctype html><meta charset="utf-8">
<audio src="tone.ogg" loop></audio>
<button id="play" onclick="document.querySelector('audio').play()">play</button>
<script>window.playing = () => !document.querySelector('audio').paused;</script>
)html";
    std::ofstream(dir / "oscillator.html") << R"html(<!doctype html><meta charset="utf-8">
<button id="play">play</button>
<script>
let context = null;
document.getElementById('play').onclick = () => {
  context = new AudioContext({ latencyHint: 'balanced', sampleRate: 48000 });
  const tone = context.createOscillator();
  const gain = context.createGain();
  gain.gain.value = 0.12;
  tone.frequency.value = 440;
  tone.connect(gain).connect(context.destination);
  tone.start();
};
window.playing = () => context !== null && context.state === 'running';
</script>
)html";
}

struct Player {
    std::string name;
    std::string url;
    std::string playing;  // true once it plays
};

int run(int argc, char** argv) {
    int settle = 8;
    int seconds = 30;
    int rounds = 1;
    bench::Options options("listener_cost_bench [--settle 8] [--seconds 30] [--rounds 1]");
    options.value("--settle", settle).value("--seconds", seconds).value("--rounds", rounds).parse(argc, argv);
    if (settle < 0 || seconds <= 0 || rounds <= 0) options.fail("--settle, --seconds and --rounds must be positive");
    const fs::path dir = fs::temp_directory_path() / ("loudnest-listener-cost-" + std::to_string(::getpid()));
    write_reference_pages(dir / "pages");

    e2e::PulseDaemon pulse;
    if (!pulse.ready()) {
        std::cerr << "PulseAudio did not start:\n" << pulse.log_text();
        return 1;
    }
    const std::uint16_t port = test::free_port();
    test::SenderOptions sender_options({"--no-gui", "--input", "mock", "--port", std::to_string(port)});
    test::SenderProcess sender(sender_options);
    if (!sender.wait_ready()) {
        std::cerr << "sender did not start: " << sender.stderr_text();
        return 1;
    }
    e2e::Chromium browser(dir / "browser");
    if (!browser.page()) {
        std::cerr << "Chromium did not start:\n" << browser.log_text();
        return 1;
    }
    e2e::DevToolsPage& page = *browser.page();
    page.call("Network.disable");

    // On loopback, a secure context: WebCodecs where Chromium has it.
    const std::string listen = "http://127.0.0.1:" + std::to_string(port) + "/listen#token=" + sender.token();
    const std::string listening = "window.loudnestListener && window.loudnestListener.stats.chunks > 25";
    const std::vector<Player> players = {
        {"/listen, Opus through WebAssembly", listen + "&sync=0&decoder=wasm", listening},
        {"/listen, Opus through WebCodecs", listen + "&sync=0", listening},
        {"/listen, PCM", listen + "&sync=0&codec=pcm", listening},
        {"<audio>, Ogg Vorbis", "file://" + (dir / "pages" / "audio.html").string(), "window.playing()"},
        {"AudioContext, one oscillator", "file://" + (dir / "pages" / "oscillator.html").string(), "window.playing()"},
    };

    std::printf("Chromium, all of its processes, %d s after %d s of play, in %% of one core\n\n", seconds, settle);
    std::printf("%-36s", "what plays");
    for (int round = 1; round <= rounds; ++round) std::printf(" %9s%d", "round ", round);
    std::printf("\n");
    std::map<std::string, std::vector<double>> results;
    for (int round = 0; round < rounds; ++round) {
        for (const Player& player : players) {
            page.navigate("about:blank");
            page.navigate(player.url);
            if (!page.wait_for("document.getElementById('play') && !document.getElementById('play').disabled", 20s)) {
                std::cerr << player.name << ": the page did not get ready\n";
                return 1;
            }
            page.click("play");
            if (!page.wait_for(player.playing, 20s)) {
                std::cerr << player.name << ": it did not start playing\n";
                return 1;
            }
            page.pump(std::chrono::seconds(settle));
            const auto before = cpu_by_process(browser.pid());
            const auto started = std::chrono::steady_clock::now();
            page.pump(std::chrono::seconds(seconds));
            const auto after = cpu_by_process(browser.pid());
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            double ns = 0;
            for (const auto& [pid, end] : after) {
                const auto start = before.find(pid);
                ns += static_cast<double>(end) - (start == before.end() ? 0.0 : static_cast<double>(start->second));
            }
            results[player.name].push_back(100.0 * ns / 1e9 / wall);
        }
    }
    for (const Player& player : players) {
        std::printf("%-36s", player.name.c_str());
        for (const double percent : results[player.name]) std::printf(" %10.1f", percent);
        std::printf("\n");
    }
    const auto mean = [&](const std::string& name) {
        double sum = 0;
        for (const double percent : results[name]) sum += percent;
        return sum / static_cast<double>(results[name].size());
    };
    const double audio = mean(players[3].name);
    std::printf("\nagainst the <audio> element:");
    for (std::size_t i = 0; i < 3; ++i)
        std::printf(" %s %.2fx;", players[i].name.c_str(), mean(players[i].name) / audio);
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Caught here so that the browser, the sender and the sound server are ended on the way out.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "listener_cost_bench: " << e.what() << '\n';
        return 1;
    }
}
