// The browser listener for minutes behind a link that behaves like Wi-Fi (1 % loss, 5 ms
// ± 30 ms, a 300 ms stall once a minute), the sender in a private namespace: underruns,
// drops and the buffer the page settled on, minute by minute, and the gaps heard in the sink.
#include "bench_options.hpp"
#include "browser_page.hpp"
#include "private_network.hpp"
#include "pulse_daemon.hpp"
#include "sink_recording.hpp"
#include "tone_analysis.hpp"

#include "support/sender_process.hpp"

#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace fs = std::filesystem;
using namespace loudnest;
using namespace loudnest::e2e;
using namespace std::chrono_literals;

namespace {

// Ctrl+C ends the run between pumps, so that the browser, the sender, the sound server and
// the namespace are taken down by their owners.
std::atomic<bool> interrupted{false};

void interrupt(int) { interrupted = true; }

void pump_for(BrowserPage& page, std::chrono::milliseconds duration) {
    for (auto left = duration; left > 0ms && !interrupted; left -= 1s)
        page.pump(std::min<std::chrono::milliseconds>(left, 1s));
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, interrupt);
    std::signal(SIGTERM, interrupt);
    int minutes = 10;
    Engine engine = Engine::chromium;
    bool sync = false;  // the room's fixed delay (--sync) or the page's own growing buffer
    bench::Options command_line("wifi_bench [--minutes 10] [--engine chromium|firefox|webkit] [--sync]");
    command_line.value("--minutes", minutes)
        .value_with("--engine",
                    [&](std::string_view name) {
                        const auto named = engine_named(name);
                        if (named) engine = *named;
                        return named.has_value();
                    })
        .flag("--sync", sync)
        .parse(argc, argv);
    if (minutes <= 0) command_line.fail("--minutes must be positive");
    if (::geteuid() != 0 || !available(engine)) {
        std::fprintf(stderr, "wifi_bench needs root and %s\n", engine_name(engine).c_str());
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("loudnest-wifi-bench-" + std::to_string(::getpid()));
    PulseDaemon pulse;
    PrivateNetwork network(LinkKind::impaired, Impairment::wifi(), Impairment::wifi());
    const std::uint16_t port = test::free_port();
    test::SenderOptions options({"--no-gui", "--input", "mock", "--port", std::to_string(port)});
    options.netns = network.name();
    test::SenderProcess sender(options);
    if (!pulse.ready() || !sender.wait_ready()) {
        std::fprintf(stderr, "sound server or sender did not start\n");
        return 1;
    }
    const auto browser = start_browser(engine, dir / "browser");
    if (!browser->page()) {
        std::fprintf(stderr, "%s\n", browser->log_text().c_str());
        return 1;
    }
    BrowserPage& page = *browser->page();
    page.navigate("http://" + network.inside_address() + ":" + std::to_string(port) +
                  "/listen#token=" + sender.token() + (sync ? "&sync=1" : "&sync=0"));
    page.click("play");
    if (!page.wait_for("window.loudnestListener.stats.chunks > 25", 20s)) return 1;

    std::printf("engine %s, %d min behind %s each way\n", engine_name(engine).c_str(), minutes,
                Impairment::wifi().text().c_str());
    std::printf("minute  underruns  dropped  target_ms  sink_gaps_over_1ms  longest_gap_ms\n");
    const auto stats = [&] { return page.evaluate("window.loudnestListener.stats").as_object(); };
    for (int minute = 1; minute <= minutes; ++minute) {
        const std::vector<float> left = record_sink(dir, 60s, [&](auto d) { pump_for(page, d); });
        if (interrupted) break;
        // Gaps: runs of silence of 1 ms or more inside what should be a steady tone.
        std::size_t gaps = 0, run = 0;
        for (float s : left) {
            run = std::fabs(s) < 0.002f ? run + 1 : 0;
            if (run == 48) ++gaps;
        }
        const auto now = stats();
        std::printf("%6d  %9lld  %7lld  %9lld  %18zu  %14.1f\n", minute, now.at("underruns").to_number<long long>(),
                    now.at("dropped").to_number<long long>(), now.at("targetMs").to_number<long long>(), gaps,
                    static_cast<double>(longest_gap(left, 0.002f)) / 48.0);
        std::fflush(stdout);
    }
    std::printf("page events: %s\n",
                boost::json::serialize(page.evaluate("window.loudnestListener.stats.events")).c_str());
    return 0;
}
