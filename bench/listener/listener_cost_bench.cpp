// What a listener costs the browser, against what the browser's own media pipeline costs,
// all in one run of one headless Chromium: the `/listen` page on each of its paths, an
// <audio> element looping an Ogg Vorbis tone from a local file, and a bare AudioContext
// with one oscillator. Each plays for a while first, then the CPU time of all of the
// browser's processes is taken over a window.
//
// The time is split by process and thread; --profile then plays each /listen path once
// more under DevTools' sampling profiler and prints where its JavaScript spent the time.
// --compare plays another build's page too, in the same browser; --only plays just the
// rows whose name holds TEXT, besides the two references.
//
//   listener_cost_bench [--settle 8] [--seconds 30] [--rounds 1] [--profile] [--compare SENDER]
//                       [--only TEXT]
#include "bench_options.hpp"
#include "chromium.hpp"
#include "proc_cpu.hpp"
#include "process_tree.hpp"
#include "pulse_daemon.hpp"

#include "support/sender_process.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace loudnest;
using namespace std::chrono_literals;

namespace {

// What a Chromium process is, from its command line: its --type, a utility process's
// service, or the browser itself. Chromium rewrites its command line as one line of words.
std::string process_kind(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
    std::string type, service;
    for (std::string arg; f >> arg;) {
        for (std::size_t end; (end = arg.find('\0')) != std::string::npos; arg.erase(0, end + 1)) {
            const std::string word = arg.substr(0, end);
            if (word.rfind("--type=", 0) == 0) type = word.substr(7);
            if (word.rfind("--utility-sub-type=", 0) == 0) service = word.substr(19);
        }
        if (arg.rfind("--type=", 0) == 0) type = arg.substr(7);
        if (arg.rfind("--utility-sub-type=", 0) == 0) service = arg.substr(19);
    }
    if (type.empty()) return "browser";
    if (type == "utility" && !service.empty()) return service.substr(0, service.find('.')) + " service";
    if (type == "gpu-process") return "GPU";
    return type;
}

std::string thread_name(pid_t pid, const std::string& tid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + tid + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// The CPU time of every process of the browser, and of every thread in each.
struct Usage {
    struct Process {
        std::string kind;
        std::uint64_t ns = 0;
        std::map<std::string, std::pair<std::string, std::uint64_t>> threads;  // name and time, by thread id
    };
    std::map<pid_t, Process> processes;
};

Usage usage_of(pid_t root) {
    Usage usage;
    for (const pid_t pid : bench::process_tree(root)) {
        Usage::Process& process = usage.processes[pid];
        process.kind = process_kind(pid);
        process.ns = bench::stat_cpu_ns(pid);
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            const std::string tid = task.path().filename().string();
            process.threads[tid] = {thread_name(pid, tid), bench::stat_cpu_ns(pid, tid)};
        }
    }
    return usage;
}

// Where the time between two readings went, in % of one core: by kind of process, and by
// kind of process and thread name (threads of one name added up).
struct Breakdown {
    double total = 0;
    std::map<std::string, double> kinds;
    std::map<std::string, double> threads;
};

Breakdown breakdown(const Usage& before, const Usage& after, double wall) {
    const auto percent = [&](double ns) { return 100.0 * ns / 1e9 / wall; };
    Breakdown b;
    for (const auto& [pid, process] : after.processes) {
        const auto start = before.processes.find(pid);
        const bool known = start != before.processes.end();
        const double ns = static_cast<double>(process.ns) - (known ? static_cast<double>(start->second.ns) : 0.0);
        b.total += percent(ns);
        b.kinds[process.kind] += percent(ns);
        for (const auto& [tid, thread] : process.threads) {
            double thread_ns = static_cast<double>(thread.second);
            if (known) {
                const auto was = start->second.threads.find(tid);
                if (was != start->second.threads.end()) thread_ns -= static_cast<double>(was->second.second);
            }
            b.threads[process.kind + " / " + thread.first] += percent(thread_ns);
        }
    }
    return b;
}

// The two pages the browser's own pipeline plays, next to the tone they loop; and the
// least a page can do with the stream from `stream` (a /ws address): its WebSocket alone,
// and with play=1 WebCodecs' decoding and one AudioBufferSourceNode per chunk.
void write_reference_pages(const fs::path& dir, const std::string& stream) {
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
    std::ofstream(dir / "stream.html") << R"html(<!doctype html><meta charset="utf-8">
<button id="play">play</button>
<script>
const decoding = location.search === '?play=1';
let context = null;
let next = 0;
let chunks = 0;
function output(data) {
  const buffer = context.createBuffer(2, data.numberOfFrames, 48000);
  for (let c = 0; c < 2; c += 1) data.copyTo(buffer.getChannelData(c), { planeIndex: c, format: 'f32-planar' });
  data.close();
  if (next < context.currentTime + 0.01) next = context.currentTime + 0.08;
  const node = context.createBufferSource();
  node.buffer = buffer;
  node.connect(context.destination);
  node.start(next);
  next += buffer.duration;
}
document.getElementById('play').onclick = () => {
  context = new AudioContext({ latencyHint: 'balanced', sampleRate: 48000 });
  const decoder = decoding ? new AudioDecoder({ output, error() {} }) : null;
  if (decoder) decoder.configure({ codec: 'opus', sampleRate: 48000, numberOfChannels: 2 });
  const socket = new WebSocket(')html" << stream
                                       << R"html(');
  socket.binaryType = 'arraybuffer';
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') return;
    const header = new DataView(event.data).getUint8(0);
    if (decoder) decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp: chunks * 20000, data: new Uint8Array(event.data, header) }));
    chunks += 1;
  };
};
window.playing = () => chunks > 25;
</script>
)html";
}

// Where a profile's samples fell, by function: the busiest, with each one's self time.
void print_profile(const std::string& name, const json::object& profile) {
    std::map<std::int64_t, std::string> where;
    for (const json::value& node : profile.at("nodes").as_array()) {
        const json::object& frame = node.at("callFrame").as_object();
        std::string function(frame.at("functionName").as_string());
        std::string url(frame.at("url").as_string());
        url = url.substr(url.find_last_of('/') + 1);
        if (function.empty()) function = "(anonymous)";
        where[node.at("id").to_number<std::int64_t>()] =
            function +
            (url.empty() ? "" : " " + url + ":" + std::to_string(frame.at("lineNumber").to_number<int>() + 1));
    }
    const json::array& samples = profile.at("samples").as_array();
    const json::array& deltas = profile.at("timeDeltas").as_array();
    std::map<std::string, double> self_ms;
    for (std::size_t i = 0; i + 1 < samples.size() && i + 1 < deltas.size(); ++i) {
        // A sample's time runs until the next one.
        self_ms[where[samples[i].to_number<std::int64_t>()]] += deltas[i + 1].to_number<double>() / 1000.0;
    }
    std::vector<std::pair<double, std::string>> busiest;
    for (const auto& [function, ms] : self_ms) busiest.emplace_back(ms, function);
    std::sort(busiest.rbegin(), busiest.rend());
    std::printf("\n%s\n", name.c_str());
    for (std::size_t i = 0; i < busiest.size() && i < 20; ++i)
        std::printf("    %8.1f  %s\n", busiest[i].first, busiest[i].second.c_str());
}

const std::string audio_element = "<audio>, Ogg Vorbis";

struct Player {
    std::string name;
    std::string url;
    std::string playing;  // true once it plays
};

int run(int argc, char** argv) {
    int settle = 8;
    int seconds = 30;
    int rounds = 1;
    bool profile = false;
    std::optional<std::string> compare;
    std::string only;
    bench::Options options(
        "listener_cost_bench [--settle 8] [--seconds 30] [--rounds 1] [--profile] [--compare SENDER]"
        " [--only TEXT]");
    options.value("--settle", settle)
        .value("--seconds", seconds)
        .value("--rounds", rounds)
        .flag("--profile", profile)
        .value("--compare", compare)
        .value("--only", only)
        .parse(argc, argv);
    if (settle < 0 || seconds <= 0 || rounds <= 0) options.fail("--settle, --seconds and --rounds must be positive");
    const fs::path dir = fs::temp_directory_path() / ("loudnest-listener-cost-" + std::to_string(::getpid()));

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
    // Another build of the sender, whose page plays in the same run: a change's before and after.
    std::optional<test::SenderProcess> other;
    const std::uint16_t other_port = test::free_port();
    if (compare) {
        test::SenderOptions other_options({"--no-gui", "--input", "mock", "--port", std::to_string(other_port)});
        other_options.program = *compare;
        other.emplace(other_options);
        if (!other->wait_ready()) {
            std::cerr << *compare << " did not start: " << other->stderr_text();
            return 1;
        }
    }
    write_reference_pages(dir / "pages", "ws://127.0.0.1:" + std::to_string(port) + "/ws?token=" + sender.token() +
                                             "&timing=1&codec=opus");
    e2e::Chromium browser(dir / "browser");
    if (!browser.page()) {
        std::cerr << "Chromium did not start:\n" << browser.log_text();
        return 1;
    }
    e2e::DevToolsPage& page = *browser.page();
    page.call("Network.disable");

    // On loopback, a secure context: WebCodecs where Chromium has it.
    const std::string listening = "window.loudnestListener && window.loudnestListener.stats.chunks > 25";
    std::vector<Player> players;
    const auto add_listen = [&](std::uint16_t at, const std::string& token, const std::string& prefix) {
        const std::string listen = "http://127.0.0.1:" + std::to_string(at) + "/listen#token=" + token;
        players.push_back({prefix + "/listen, Opus through WebAssembly", listen + "&sync=0&decoder=wasm", listening});
        players.push_back({prefix + "/listen, Opus through WebCodecs", listen + "&sync=0", listening});
        players.push_back({prefix + "/listen, PCM", listen + "&sync=0&codec=pcm", listening});
        players.push_back({prefix + "/listen in the room, WebCodecs", listen, listening});
    };
    if (other) add_listen(other_port, other->token(), "before: ");
    add_listen(port, sender.token(), "");
    const std::string stream = "file://" + (dir / "pages" / "stream.html").string();
    players.push_back({"the stream alone, its WebSocket", stream, "window.playing()"});
    players.push_back({"the stream, WebCodecs, a node per chunk", stream + "?play=1", "window.playing()"});
    players.push_back({audio_element, "file://" + (dir / "pages" / "audio.html").string(), "window.playing()"});
    players.push_back(
        {"AudioContext, one oscillator", "file://" + (dir / "pages" / "oscillator.html").string(), "window.playing()"});
    // The two references stay, for the figures against them.
    std::erase_if(players, [&](const Player& player) {
        return player.name.find(only) == std::string::npos && player.name != audio_element &&
               !player.name.starts_with("AudioContext");
    });

    const auto play = [&](const Player& player) {
        page.navigate("about:blank");
        page.navigate(player.url);
        if (!page.wait_for("document.getElementById('play') && !document.getElementById('play').disabled", 20s))
            throw std::runtime_error(player.name + ": the page did not get ready");
        page.click("play");
        if (!page.wait_for(player.playing, 20s)) throw std::runtime_error(player.name + ": it did not start playing");
        page.pump(std::chrono::seconds(settle));
    };

    std::printf("Chromium, all of its processes, %d s after %d s of play, in %% of one core\n\n", seconds, settle);
    std::printf("%-44s", "what plays");
    for (int round = 1; round <= rounds; ++round) std::printf(" %9s%d", "round ", round);
    std::printf("\n");
    std::map<std::string, std::vector<Breakdown>> results;
    for (int round = 0; round < rounds; ++round) {
        for (const Player& player : players) {
            play(player);
            const Usage before = usage_of(browser.pid());
            const auto started = std::chrono::steady_clock::now();
            page.pump(std::chrono::seconds(seconds));
            const Usage after = usage_of(browser.pid());
            const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            results[player.name].push_back(breakdown(before, after, wall));
        }
    }
    for (const Player& player : players) {
        std::printf("%-44s", player.name.c_str());
        for (const Breakdown& b : results[player.name]) std::printf(" %10.1f", b.total);
        std::printf("\n");
    }
    const auto mean = [&](const std::string& name) {
        double sum = 0;
        for (const Breakdown& b : results[name]) sum += b.total;
        return sum / static_cast<double>(results[name].size());
    };
    const double audio = mean(audio_element);
    std::printf("\nagainst the <audio> element:\n");
    for (const Player& player : players) {
        if (player.name.find("/listen") != std::string::npos)
            std::printf("  %-42s %.2fx\n", player.name.c_str(), mean(player.name) / audio);
    }

    // The same time by process and by thread, averaged over the rounds; threads under 0.1 % left out.
    std::printf("\nby process, then by thread, %% of one core, mean of the rounds\n");
    for (const Player& player : players) {
        std::map<std::string, double> kinds, threads;
        for (const Breakdown& b : results[player.name]) {
            for (const auto& [kind, percent] : b.kinds) kinds[kind] += percent / rounds;
            for (const auto& [thread, percent] : b.threads) threads[thread] += percent / rounds;
        }
        std::printf("\n%s: %.1f\n ", player.name.c_str(), mean(player.name));
        for (const auto& [kind, percent] : kinds) std::printf(" %s %.2f;", kind.c_str(), percent);
        std::printf("\n");
        std::vector<std::pair<double, std::string>> busiest;
        for (const auto& [thread, percent] : threads) {
            if (percent >= 0.1) busiest.emplace_back(percent, thread);
        }
        std::sort(busiest.rbegin(), busiest.rend());
        for (const auto& [percent, thread] : busiest) std::printf("    %6.2f  %s\n", percent, thread.c_str());
    }

    if (profile) {
        std::printf("\nthe page's JavaScript, self time over %d s of a sampling profile, ms\n", seconds);
        for (const Player& player : players) {
            if (!player.name.starts_with("/listen")) continue;
            play(player);
            page.call("Profiler.enable");
            page.call("Profiler.start");
            page.pump(std::chrono::seconds(seconds));
            const json::value result = page.call("Profiler.stop", {}, 60s);
            page.call("Profiler.disable");
            print_profile(player.name, result.at("profile").as_object());
        }
    }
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
