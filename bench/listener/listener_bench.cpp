// The browser listener over a long run: headless Chromium plays the mock tone from a
// sender on loopback into a private PulseAudio sink, and the page's own counters say
// how long each chunk waited between its arrival and its scheduled play time.
//
//   listener_bench [--seconds 600] [--idle] [--fragment "&decoder=wasm"]
//
// --fragment adds to the page address's fragment: "&codec=pcm" for PCM, "&decoder=wasm"
// for the WebAssembly decoder where WebCodecs would be used.
#include "bench_options.hpp"
#include "chromium.hpp"
#include "proc_cpu.hpp"
#include "process_tree.hpp"
#include "pulse_daemon.hpp"

#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace loudnest;
using namespace std::chrono_literals;

namespace {

// Every process below `root` whose command line holds `marker`.
std::vector<pid_t> descendants_with(pid_t root, const std::string& marker) {
    std::vector<pid_t> found;
    for (const pid_t pid : bench::process_tree(root)) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string words((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::replace(words.begin(), words.end(), '\0', ' ');
        if (words.find(marker) != std::string::npos) found.push_back(pid);
    }
    return found;
}

// User plus system CPU time of the processes, in nanoseconds.
std::uint64_t cpu_ns(const std::vector<pid_t>& pids) {
    std::uint64_t total = 0;
    for (const pid_t pid : pids) total += bench::stat_cpu_ns(pid);
    return total;
}

// The latency at quantile `q` of a 1 ms histogram.
int quantile_ms(const json::array& histogram, double q) {
    long long count = 0;
    for (const auto& bin : histogram) count += bin.to_number<long long>();
    const long long rank = static_cast<long long>(q * static_cast<double>(count));
    long long seen = 0;
    for (std::size_t ms = 0; ms < histogram.size(); ++ms) {
        seen += histogram[ms].to_number<long long>();
        if (seen > rank) return static_cast<int>(ms);
    }
    return static_cast<int>(histogram.size());
}

constexpr const char* kStats =
    "JSON.stringify(Object.assign({}, window.loudnestListener.stats, "
    "{latencyMs: Array.from(window.loudnestListener.stats.latencyMs)}))";

}  // namespace

namespace {

int run(int argc, char** argv) {
    int seconds = 600;
    bool idle = false;  // the page loaded but never played: the browser's own cost
    std::string fragment;
    bench::Options options("listener_bench [--seconds 600] [--idle] [--fragment \"&decoder=wasm\"]");
    options.value("--seconds", seconds).flag("--idle", idle).value("--fragment", fragment).parse(argc, argv);
    if (seconds <= 0) options.fail("--seconds must be positive");
    const fs::path dir = fs::temp_directory_path() / ("loudnest-listener-bench-" + std::to_string(::getpid()));

    e2e::PulseDaemon pulse;
    if (!pulse.ready()) {
        std::cerr << "PulseAudio did not start:\n" << pulse.log_text();
        return 1;
    }
    const std::uint16_t port = test::free_port();
    test::SenderProcess sender(test::SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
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
    page.navigate("http://127.0.0.1:" + std::to_string(port) + "/listen#token=" + sender.token() + fragment);
    // Every socket frame would be kept as an event: the run watches counters only.
    page.call("Network.disable");
    // The page takes a tap at once; its sound waits for the decoder.
    if (!page.wait_for("window.loudnestListener && !document.getElementById('play').disabled", 20s)) {
        std::cerr << "the page did not get ready\n";
        return 1;
    }
    if (!idle) page.click("play");
    if (!idle && !page.wait_for("window.loudnestListener.stats.chunks > 50", 20s)) {
        std::cerr << "the page did not start playing: "
                  << json::serialize(page.evaluate("window.loudnestListener.stats")) << "\n";
        return 1;
    }
    // Start-up is not steady state: measure from here.
    page.evaluate(
        "(() => { const s = window.loudnestListener.stats; s.latencyMs.fill(0); s.chunks = 0; "
        "s.underruns = 0; s.dropped = 0; s.framesDropped = 0; s.framesRepeated = 0; return true; })()");

    const std::vector<pid_t> renderers = descendants_with(browser.pid(), "--type=renderer");
    const std::vector<pid_t> audio = descendants_with(browser.pid(), "--utility-sub-type=audio.mojom.AudioService");
    std::vector<std::uint64_t> each_start;
    for (const pid_t pid : renderers) each_start.push_back(cpu_ns({pid}));
    const std::uint64_t renderer_start = cpu_ns(renderers);
    const std::uint64_t audio_start = cpu_ns(audio);
    const auto started = std::chrono::steady_clock::now();
    const json::object first = json::parse(page.evaluate(kStats).as_string()).as_object();
    const auto number = [](const json::object& stats, const char* key) {
        const json::value* value = stats.if_contains(key);  // absent until a chunk has played
        return value ? value->to_number<double>() : 0.0;
    };
    const double context_start = number(first, "contextTime");
    const double wall_start = number(first, "wallMs");

    std::printf("%-6s %8s %7s %7s %9s %8s %7s %9s %9s %9s %8s\n", "t s", "chunks", "p50 ms", "p99 ms", "underruns",
                "target", "drops", "frames-", "frames+", "chunks/s", "clock");
    for (int elapsed = 0; elapsed < seconds;) {
        const int step = std::min(seconds > 120 ? 60 : 10, seconds - elapsed);
        page.pump(std::chrono::seconds(step));
        elapsed += step;
        const json::object stats = json::parse(page.evaluate(kStats).as_string()).as_object();
        const json::array& histogram = stats.at("latencyMs").as_array();
        // The audio clock against the page's wall clock, and the arrival rate by that wall clock.
        const double wall = (number(stats, "wallMs") - wall_start) / 1000.0;
        const double clock = wall > 0 ? (number(stats, "contextTime") - context_start) / wall : 0.0;
        const double rate = wall > 0 ? stats.at("chunks").to_number<double>() / wall : 0.0;
        std::printf("%-6d %8lld %7d %7d %9lld %8lld %7lld %9lld %9lld %9.3f %8.5f\n", elapsed,
                    stats.at("chunks").to_number<long long>(), quantile_ms(histogram, 0.5),
                    quantile_ms(histogram, 0.99), stats.at("underruns").to_number<long long>(),
                    stats.at("targetMs").to_number<long long>(), stats.at("dropped").to_number<long long>(),
                    stats.at("framesDropped").to_number<long long>(), stats.at("framesRepeated").to_number<long long>(),
                    rate, clock);
        std::fflush(stdout);
    }

    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Of one core; a process gone since the start counts as 0 at the end.
    const auto percent = [&](std::uint64_t start_ns, std::uint64_t end_ns) {
        return 100.0 * (static_cast<double>(end_ns) - static_cast<double>(start_ns)) / 1e9 / wall;
    };
    const double renderer_cpu = percent(renderer_start, cpu_ns(renderers));
    const double audio_cpu = percent(audio_start, cpu_ns(audio));
    const json::object stats = json::parse(page.evaluate(kStats).as_string()).as_object();
    const json::array& histogram = stats.at("latencyMs").as_array();
    const int p50 = quantile_ms(histogram, 0.5);
    const int p99 = quantile_ms(histogram, 0.99);
    const long long underruns = stats.at("underruns").to_number<long long>();

    std::printf("\nover %.0f s: %lld chunks, buffer latency p50 %d ms, p99 %d ms, %lld underruns\n", wall,
                stats.at("chunks").to_number<long long>(), p50, p99, underruns);
    if (const json::value* decoder = stats.if_contains("decoder")) {
        std::printf("decoder %s\n", json::serialize(*decoder).c_str());
    }
    if (const json::value* decoded = stats.if_contains("decoded"); decoded && decoded->to_number<double>() > 0) {
        std::printf("decoding: %.3f ms a packet on average, at most %.3f ms, %.0f packets\n",
                    stats.at("decodeMsTotal").to_number<double>() / decoded->to_number<double>(),
                    stats.at("decodeMsMax").to_number<double>(), decoded->to_number<double>());
    }
    std::printf("renderer CPU %.2f %% of a core (%zu processes), audio service CPU %.2f %% of a core\n", renderer_cpu,
                renderers.size(), audio_cpu);
    for (std::size_t i = 0; i < renderers.size(); ++i) {
        std::printf("  renderer %d: %.2f %%\n", static_cast<int>(renderers[i]),
                    percent(each_start[i], cpu_ns({renderers[i]})));
    }
    const bool met = p50 <= 80 && underruns == 0 && renderer_cpu < 3.0;
    std::printf("goals (p50 <= 80 ms, 0 underruns, renderer < 3 %% of a core): %s\n", met ? "met" : "missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Caught here so that the browser, the sender and the sound server are ended on the way out.
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "listener_bench: " << e.what() << '\n';
        return 1;
    }
}
