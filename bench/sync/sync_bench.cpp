// What two browser listeners in one room actually emit, and when. A private PulseAudio
// daemon holds one four-channel "room" sink: listener A plays into its front-left channel,
// listener B into its front-right, and the computer's own output (the default sink, which
// the sender captures through the helper) into the rear pair. Noise bursts are played
// into the computer's sink; the room's monitor is recorded, and the channels are
// cross-correlated in 1 s windows: A against B is how far apart the listeners play, the
// computer against A or B is the delay from a sound on the computer to a sound in the room.
//
//   sync_bench [--seconds 60] [--warmup 10] [--listeners 2] [--sync-off] [--engine-b firefox]
//              [--latency-a MS] [--latency-b MS] [--cut-at S] [--cut-for S]
//              [--inject-ms X] [--calibrate] [--max-lag-ms 400] [--raw FILE] [--sender PROGRAM]
//              [--delay-ms D] [--fragment "&codec=pcm"] [--path-b-ms MS [--path-b-one-way]]
//              [--visit-at S --visit-for S [--visitor-ms 300]]
//              [--clock-rate 1.0002] [--hogs N] [--realtime] [--trace-clocks] [--join-b-at S]
//              [--server pipewire]
//
// The room is on a private PulseAudio daemon, whose null sink, with browsers among its
// clients, runs up to a thousandth fast against the system clock: an engine whose page
// cannot see its output's clock (WebKitGTK's, whose currentTime keeps the system clock)
// drifts from the others by that much. --server pipewire puts it on a private PipeWire,
// whose graph keeps the system clock's time.
//
// --join-b-at has listener B open the page and tap that many seconds into the recording,
// into a room that A has played in since before it: how soon a late joiner is in step.
//
// A room as it is: --clock-rate runs the sound server under libfaketime at that rate (the
// listeners' output clock fast or slow against the computer's, as a phone's is); --hogs
// starts stress-ng with N CPU workers beside the sender; --realtime puts the sound server
// and the browsers (every thread) under SCHED_RR, since phones are other devices that the
// busy computer does not slow. --trace-clocks prints, once a second, each page's own clock,
// its estimate of the sender's clock against it, its AudioContext's clock and the output and
// base latencies the engine reports, what its page makes of them (its need, trim and error)
// and the page's clock less the context's at each step of the context's clock over 150 ms:
// an output clock that runs apart from the page's shows there.
//
// --calibrate plays one page into both front channels (its stereo kept), so the reading is
// the harness's own error; with --inject-ms the computer's right channel is played that much
// later than its left, which the page then plays apart by exactly that much.
//
// --path-b-ms runs the sender in a private network namespace, reached by A over a plain
// link and by B over an impaired link that delays every packet by MS each way (a listener
// farther away), or with --path-b-one-way only on the way to B (a path whose two ways
// differ, which no exchange of times can see).
#include "bench_options.hpp"
#include "browser_page.hpp"
#include "chromium.hpp"
#include "private_network.hpp"
#include "process_tree.hpp"
#include "realtime.hpp"
#include "room.hpp"
#include "tcp_proxy.hpp"
#include "tone_analysis.hpp"

#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace loudnest;
using namespace std::chrono_literals;

namespace {

constexpr unsigned kRate = e2e::Room::RATE;

struct Options {
    int seconds = 60;
    int warmup = 10;
    int listeners = 2;
    bool calibrate = false;
    double inject_ms = 0.0;
    bool sync_off = false;  // the pages play with sync=0, each on its own buffer
    std::optional<int> latency_a, latency_b;
    e2e::Engine engine_b = e2e::Engine::chromium;
    std::optional<int> cut_at;
    int cut_for = 2;
    double max_lag_ms = 400.0;
    std::optional<fs::path> raw;
    std::optional<std::string> sender;  // another build of the sender to measure
    std::optional<int> delay_ms;  // the sender's --listen-delay-ms
    std::string fragment;  // more of the page's fragment: &codec=pcm, say
    std::optional<int> path_b_ms;  // B's extra delay each way, through a private network
    bool path_b_one_way = false;  // only on the way to B
    std::optional<int> visit_at;  // a silent third listener with a slow output joins then
    int visit_for = 30;  // and leaves after this long
    int visitor_ms = 300;  // its output latency
    std::optional<double> clock_rate;  // the sound server's clock rate under libfaketime
    std::optional<int> hogs;  // stress-ng CPU workers beside the sender
    bool realtime = false;  // the sound server and the browsers under SCHED_RR
    bool trace_clocks = false;  // each page's clocks once a second
    std::optional<int> join_b_at;  // B taps this far into the recording instead of before it
    e2e::ServerKind server = e2e::ServerKind::PulseAudio;  // the room's sound server
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Options options(
        "sync_bench [--seconds 60] [--warmup 10] [--listeners 2] [--sync-off] [--engine-b firefox]\n"
        "                  [--latency-a MS] [--latency-b MS] [--cut-at S] [--cut-for S]\n"
        "                  [--inject-ms X] [--calibrate] [--max-lag-ms 400] [--raw FILE] [--sender PROGRAM]\n"
        "                  [--delay-ms D] [--fragment \"&codec=pcm\"] [--path-b-ms MS [--path-b-one-way]]\n"
        "                  [--visit-at S --visit-for S [--visitor-ms 300]]\n"
        "                  [--clock-rate 1.0002] [--hogs N] [--realtime] [--trace-clocks] [--join-b-at S]\n"
        "                  [--server pipewire]");
    options.value("--seconds", o.seconds)
        .value("--warmup", o.warmup)
        .value("--listeners", o.listeners)
        .flag("--calibrate", o.calibrate)
        .value("--inject-ms", o.inject_ms)
        .flag("--sync-off", o.sync_off)
        .value_with("--engine-b",
                    [&](std::string_view name) {
                        const auto engine = e2e::engine_named(name);
                        if (engine) o.engine_b = *engine;
                        return engine.has_value();
                    })
        .value("--latency-a", o.latency_a)
        .value("--latency-b", o.latency_b)
        .value("--cut-at", o.cut_at)
        .value("--cut-for", o.cut_for)
        .value("--max-lag-ms", o.max_lag_ms)
        .value("--raw", o.raw)
        .value("--sender", o.sender)
        .value("--delay-ms", o.delay_ms)
        .value("--fragment", o.fragment)
        .value("--path-b-ms", o.path_b_ms)
        .flag("--path-b-one-way", o.path_b_one_way)
        .value("--visit-at", o.visit_at)
        .value("--visit-for", o.visit_for)
        .value("--visitor-ms", o.visitor_ms)
        .value("--clock-rate", o.clock_rate)
        .value("--hogs", o.hogs)
        .flag("--realtime", o.realtime)
        .flag("--trace-clocks", o.trace_clocks)
        .value("--join-b-at", o.join_b_at)
        .value_with("--server",
                    [&](std::string_view name) {
                        for (const e2e::ServerKind kind : e2e::ALL_SERVER_KINDS) {
                            if (name == e2e::server_option(kind)) {
                                o.server = kind;
                                return true;
                            }
                        }
                        return false;
                    })
        .parse(argc, argv);
    if (o.calibrate) o.listeners = 1;
    if (o.path_b_ms && (o.cut_at || o.listeners != 2)) options.fail("--path-b-ms takes two listeners and no cut");
    if (o.listeners < 1 || o.listeners > 2) options.fail("--listeners is 1 or 2");
    if (o.join_b_at && (o.listeners != 2 || o.cut_at)) options.fail("--join-b-at takes two listeners and no cut");
    return o;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One headless browser playing the /listen page into its own sink.
struct Listener {
    Listener(e2e::Engine engine, const fs::path& dir, const std::string& sink, std::optional<int> latency_ms) {
        std::vector<std::string> env{"PULSE_SINK=" + sink};
        if (latency_ms) env.push_back("PULSE_LATENCY_MSEC=" + std::to_string(*latency_ms));
        if (!e2e::available(engine)) throw std::runtime_error(e2e::missing_reason(engine));
        browser = e2e::start_browser(engine, dir, env);
        if (!browser->page())
            throw std::runtime_error(e2e::engine_name(engine) + " did not start:\n" + browser->log_text());
    }
    e2e::BrowserPage& page() { return *browser->page(); }

    void start(const std::string& url) {
        page().navigate(url);
        // Every socket frame would be kept as an event: the run watches counters only.
        if (auto* devtools = dynamic_cast<e2e::DevToolsPage*>(&page())) devtools->call("Network.disable");
        page().click("play");
        if (!page().wait_for("window.loudnestListener.stats.chunks > 50", 30s)) {
            throw std::runtime_error("the page did not start playing: " +
                                     json::serialize(page().evaluate("document.getElementById('state').textContent")));
        }
    }

    json::object stats() {
        return json::
            parse(page()
                      .evaluate(
                          "JSON.stringify(Object.fromEntries(Object.entries("
                          "window.loudnestListener.stats).filter(([k, v]) => !ArrayBuffer.isView(v) && !Array.isArray(v))))")
                      .as_string())
                .as_object();
    }

    std::unique_ptr<e2e::Browser> browser;
};

// libfaketime's preload library, where Debian puts it.
fs::path find_faketime() {
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/faketime/libfaketime.so.1"}) {
        if (fs::exists(path)) return path;
    }
    throw std::runtime_error("libfaketime is not installed (scripts/install-deps)");
}

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t at =
        std::min(values.size() - 1, static_cast<std::size_t>(q * static_cast<double>(values.size())));
    return values[at];
}

struct Series {
    explicit Series(std::string label) : name(std::move(label)) {}
    std::string name;
    std::vector<double> ms;  // per window; NaN where the correlation found no common sound
    std::size_t lost = 0;
};

void summarise(const Series& series, bool absolute) {
    std::vector<double> values;
    for (const double v : series.ms) {
        if (!std::isnan(v)) values.push_back(absolute ? std::fabs(v) : v);
    }
    if (values.empty()) {
        std::printf("%-22s no window matched (%zu lost)\n", series.name.c_str(), series.lost);
        return;
    }
    double mean = 0;
    for (const double v : values) mean += v;
    mean /= static_cast<double>(values.size());
    std::printf("%-22s windows %4zu lost %3zu  %s p50 %8.3f p95 %8.3f max %8.3f min %8.3f mean %8.3f ms\n",
                series.name.c_str(), values.size(), series.lost, absolute ? "|x|" : " x ", quantile(values, 0.5),
                quantile(values, 0.95), *std::max_element(values.begin(), values.end()),
                *std::min_element(values.begin(), values.end()), mean);
}

int run(const Options& o) {
    const fs::path dir = fs::temp_directory_path() / ("loudnest-sync-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::printf("# %s load %s\n", o.calibrate ? "calibration" : "listeners", load_average().c_str());

    std::vector<std::string> server_env;
    if (o.clock_rate) {
        const fs::path faketime = find_faketime();
        std::ostringstream rate;
        rate.precision(10);
        rate << *o.clock_rate;
        server_env = {"LD_PRELOAD=" + faketime.string(), "FAKETIME=+0 x" + rate.str()};
        std::printf("# the sound server's clock runs at x%s (%s)\n", rate.str().c_str(), faketime.c_str());
    }
    const std::unique_ptr<e2e::SoundServer> server = e2e::start_sound_server(o.server, kRate, server_env);
    if (!server->ready()) {
        throw std::runtime_error(e2e::kind_name(o.server) + " did not start:\n" + server->log_text());
    }
    std::printf("# the room is on %s\n", e2e::kind_name(o.server).c_str());
    e2e::Room room(*server);

    const std::uint16_t port = test::free_port();
    test::SenderOptions sender_options({"--no-gui", "--input", "auto", "--port", std::to_string(port)});
    sender_options.program = o.sender;
    if (o.delay_ms) {
        sender_options.args.push_back("--listen-delay-ms");
        sender_options.args.push_back(std::to_string(*o.delay_ms));
    }
    // A's link plain, B's delayed; the sender inside reaches the room's PulseAudio by its socket.
    std::optional<e2e::PrivateNetwork> network;
    if (o.path_b_ms) {
        network.emplace();
        e2e::Impairment towards_b;
        towards_b.delay = std::chrono::milliseconds(*o.path_b_ms);
        const e2e::Impairment from_b = o.path_b_one_way ? e2e::Impairment{} : towards_b;
        network->add_link(e2e::LinkKind::impaired, from_b, towards_b);
        sender_options.netns = network->name();
    }
    const std::string host_a = network ? network->inside_address(0) : "127.0.0.1";
    const std::string host_b = network ? network->inside_address(1) : "127.0.0.1";
    test::SenderProcess sender(sender_options);
    if (!sender.wait_ready()) throw std::runtime_error("sender did not start: " + sender.stderr_text());
    std::optional<e2e::Child> hogs;
    if (o.hogs) {
        hogs.emplace(std::vector<std::string>{STRESS_NG_PROGRAM, "--cpu", std::to_string(*o.hogs), "--quiet"},
                     dir / "stress-ng.log", e2e::ChildOptions{.env = {}, .own_group = true});
        std::printf("# %d CPU hogs beside the sender\n", *o.hogs);
    }

    e2e::Child player({PACAT_PROGRAM, "--playback", "--device=computer", "--raw", "--format=float32le", "--rate=48000",
                       "--channels=2", "--latency-msec=10", "--stream-name=bursts"},
                      dir / "pacat.log", e2e::ChildOptions{{}, true});
    e2e::BurstFeed feed(player.stdin_fd(), static_cast<std::size_t>(std::lround(o.inject_ms * kRate / 1000.0)));

    e2e::TcpProxy proxy(port);
    std::vector<std::unique_ptr<Listener>> listeners;
    const std::string page = "/listen#token=" + sender.token() + (o.sync_off ? "&sync=0" : "") + o.fragment;
    if (o.calibrate) {
        listeners.push_back(std::make_unique<Listener>(e2e::Engine::chromium, dir / "a", "listener_pair", o.latency_a));
        listeners[0]->start("http://127.0.0.1:" + std::to_string(port) + page);
    } else {
        listeners.push_back(std::make_unique<Listener>(e2e::Engine::chromium, dir / "a", "listener_a", o.latency_a));
        if (o.listeners == 2) {
            listeners.push_back(std::make_unique<Listener>(o.engine_b, dir / "b", "listener_b", o.latency_b));
        }
        listeners[0]->start("http://" + host_a + ":" + std::to_string(port) + page);
        // To be cut, the second listener comes through the relay.
        const std::uint16_t port_b = o.cut_at ? proxy.port() : port;
        if (o.listeners == 2 && !o.join_b_at)
            listeners[1]->start("http://" + host_b + ":" + std::to_string(port_b) + page);
    }
    // Everything this harness started but the computer's side: the sender, its helper, the
    // computer's player and the hogs.
    const auto realtime = [&] {
        if (!o.realtime) return;
        std::vector<pid_t> spared{sender.pid(), player.pid()};
        if (hogs) spared.push_back(hogs->pid());
        std::vector<pid_t> devices = bench::process_tree(::getpid(), spared);
        std::erase(devices, ::getpid());
        std::printf("# %d threads of %zu processes under SCHED_RR\n", bench::make_realtime(devices, 10),
                    devices.size());
    };
    realtime();

    const fs::path raw = o.raw.value_or(dir / "room.raw");
    fs::remove(raw);
    std::printf("# recording %d s (the first %d s are left out)\n", o.seconds, o.warmup);
    std::fflush(stdout);
    std::vector<std::pair<double, double>> room_delay;  // seconds into the run, the room's delay in ms
    {
        room.start_recording(raw, dir / "parec.log");
        const auto started = std::chrono::steady_clock::now();
        // The pages' events carry their own clocks' times; a page still to open has none yet.
        const std::size_t open_pages = o.join_b_at ? 1 : listeners.size();
        for (std::size_t i = 0; i < open_pages; ++i) {
            std::printf("# page %c's clock at 0 s: %.0f ms\n", static_cast<char>('A' + i),
                        listeners[i]->page().evaluate("performance.now()").to_number<double>());
        }
        bool cut = false, restored = false;
        bool b_joined = false;
        std::unique_ptr<Listener> visitor;
        bool visited = false;
        double next_look = 0;
        for (;;) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (t >= o.seconds) break;
            if (o.join_b_at && !b_joined && t >= *o.join_b_at) {
                b_joined = true;
                std::printf("# %.1f s: listener B opens the page and taps\n", t);
                listeners[1]->start("http://" + host_b + ":" + std::to_string(port) + page);
                std::printf("# page B's clock at %.1f s: %.0f ms\n", t,
                            listeners[1]->page().evaluate("performance.now()").to_number<double>());
                const double played = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::printf("# %.1f s: listener B has played 50 chunks; its tap to sound %s ms\n", played,
                            json::serialize(listeners[1]->page().evaluate("window.loudnestListener.stats.tapToSoundMs"))
                                .c_str());
                realtime();
            }
            // Silent (its volume at 0) into the pair's sink: it adds its need, not its sound.
            if (o.visit_at && !visited && t >= *o.visit_at) {
                visited = true;
                visitor = std::make_unique<Listener>(e2e::Engine::chromium, dir / "c", "listener_pair", o.visitor_ms);
                visitor->start("http://" + host_a + ":" + std::to_string(port) + page);
                visitor->page().evaluate(
                    "(() => { const v = document.getElementById('volume'); v.value = 0;"
                    " v.dispatchEvent(new Event('input')); return 0; })()");
                std::printf("# %.1f s: a listener with a %d ms output joined\n", t, o.visitor_ms);
                realtime();
            }
            if (visitor && t >= *o.visit_at + o.visit_for) {
                visitor.reset();
                std::printf("# %.1f s: that listener left\n", t);
            }
            // The room's delay, once a second, from /receivers (which answers loopback only).
            if (!network && t >= next_look) {
                next_look = t + 1;
                if (o.trace_clocks) {
                    for (std::size_t i = 0; i < (o.join_b_at && !b_joined ? 1 : listeners.size()); ++i)
                        std::printf(
                            "# clocks %c %.1f [page ms, sender minus page ms, context s, [output, base latency s], "
                            "[need ms, late, resyncs, trim ppm, error ms, stamp lag ms], [page minus context ms at each step of 150 ms]] "
                            "%s\n",
                            static_cast<char>('A' + i), t,
                            json::serialize(
                                listeners[i]->page().evaluate(
                                    "(async () => [performance.now(), window.loudnestListener.clockOffsetMs, "
                                    "window.loudnestListener.contextTime, window.loudnestListener.outputLatencies, "
                                    "((s) => [s.neededDelayMs, s.late, s.resyncs, s.trimPpm, s.syncErrorMs, s.stampLagMs])"
                                    "(window.loudnestListener.stats), await new Promise((resolve) => {"
                                    " const c = window.loudnestListener; const ch = new MessageChannel();"
                                    " let last = c.contextTime; const out = []; const end = performance.now() + 150;"
                                    " ch.port1.onmessage = () => { const t = c.contextTime; const n = performance.now();"
                                    " if (t !== last) { out.push(Math.round((n - t * 1000) * 1000) / 1000); last = t; }"
                                    " if (n < end) ch.port2.postMessage(0); else { ch.port1.close(); resolve(out); } };"
                                    " ch.port2.postMessage(0); })])()"))
                                .c_str());
                }
                const test::HttpReply reply = test::http_request(port, "GET", "/receivers");
                if (reply.status == 200) {
                    const json::value room = json::parse(reply.body).at("room");
                    // When it was read: starting a listener above can take seconds past `t`.
                    const double read_at =
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                    room_delay.emplace_back(read_at, room.at("delay_ms").to_number<double>());
                }
            }
            if (o.cut_at && !cut && t >= *o.cut_at) {
                proxy.cut();
                cut = true;
                std::printf("# %.1f s: listener B's connection cut\n", t);
            }
            if (o.cut_at && cut && !restored && t >= *o.cut_at + o.cut_for) {
                proxy.restore();
                restored = true;
                std::printf("# %.1f s: listener B's connection restored\n", t);
            }
            std::this_thread::sleep_for(100ms);
        }
        room.stop_recording();
    }
    std::printf("# load at the end %s\n", load_average().c_str());
    // How the room's delay moved, and the fastest it fell: the pages play that much fast.
    double fastest_fall = 0;
    double fastest_at = 0;  // when that fall ended, seconds into the run
    std::string trace;
    for (std::size_t i = 0; i < room_delay.size(); ++i) {
        if (i % 5 == 0)
            trace += std::to_string(std::lround(room_delay[i].first)) +
                     "s:" + std::to_string(std::lround(room_delay[i].second)) + " ";
        if (i == 0) continue;
        const double fell = room_delay[i - 1].second - room_delay[i].second;
        const double span_ms = (room_delay[i].first - room_delay[i - 1].first) * 1000;
        // A step down is a new listener's first plan, not a fall.
        if (fell > 0 && fell < 20 && fell / span_ms > fastest_fall) {
            fastest_fall = fell / span_ms;
            fastest_at = room_delay[i].first;
        }
    }
    if (!room_delay.empty()) {
        std::printf("# room delay (ms) every 5 s: %s\n", trace.c_str());
        std::printf("# room delay: first %.1f ms, last %.1f ms, highest %.1f ms, fastest fall %.3f %% of real time\n",
                    room_delay.front().second, room_delay.back().second,
                    std::max_element(room_delay.begin(), room_delay.end(),
                                     [](const auto& x, const auto& y) { return x.second < y.second; })
                        ->second,
                    fastest_fall * 100);
        if (fastest_fall > 0) {
            std::printf("# the fastest fall, up to %.1f s:", fastest_at);
            for (const auto& [at, ms] : room_delay) {
                if (at >= fastest_at - 3 && at <= fastest_at + 3) std::printf(" %.1fs:%.1f", at, ms);
            }
            std::printf("\n");
        }
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        std::printf("# page %c: %s\n", static_cast<char>('A' + i), json::serialize(listeners[i]->stats()).c_str());
        std::printf("# page %c's events: %s\n", static_cast<char>('A' + i),
                    json::serialize(listeners[i]->page().evaluate("window.loudnestListener.stats.events")).c_str());
    }
    feed.stop();

    const std::vector<std::vector<float>> rec = e2e::Room::read(raw);
    const std::size_t frames = rec[0].size();
    const auto max_lag = static_cast<std::size_t>(o.max_lag_ms * kRate / 1000.0);
    std::printf("# %.1f s recorded\n", static_cast<double>(frames) / kRate);

    // The computer's right channel stands for B in a calibration: the page played both.
    Series apart(o.calibrate ? "A right - A left" : "B - A"), delay_a("A - computer"), delay_b("B - computer");
    // A window where the two share too little sound (a gap, a chunk skipped, a page that
    // changed its rate a lot) is lost rather than read.
    const auto measure = [&](Series& series, const std::vector<float>& earlier, const std::vector<float>& later,
                             std::size_t from) {
        const e2e::Lag lag = e2e::window_lag(earlier, later, from, max_lag);
        const bool matched = !std::isnan(lag.frames);
        series.ms.push_back(matched ? lag.frames * 1000.0 / kRate : NAN);
        if (!matched) ++series.lost;
        return lag;
    };
    const bool two = !o.calibrate && o.listeners == 2;
    std::printf("%6s %10s %6s %10s %6s %10s %6s\n", "t s", "apart ms", "corr", "A delay", "corr", "B delay", "corr");
    for (std::size_t from = std::max<std::size_t>(static_cast<std::size_t>(o.warmup) * kRate, max_lag);
         from + kRate + max_lag <= frames; from += kRate) {
        const e2e::Lag ab = measure(apart, rec[e2e::Room::LISTENER_A], rec[e2e::Room::LISTENER_B], from);
        const e2e::Lag a = measure(delay_a, rec[e2e::Room::COMPUTER_LEFT], rec[e2e::Room::LISTENER_A], from);
        const e2e::Lag b = two ? measure(delay_b, rec[e2e::Room::COMPUTER_LEFT], rec[e2e::Room::LISTENER_B], from)
                               : e2e::Lag{NAN, NAN};
        const auto ms = [](const e2e::Lag& lag) { return lag.frames * 1000.0 / kRate; };
        std::printf("%6zu %10.3f %6.3f %10.3f %6.3f %10.3f %6.3f\n", from / kRate, ms(ab), ab.correlation, ms(a),
                    a.correlation, ms(b), b.correlation);
    }
    std::printf("\n");
    if (o.listeners == 2 || o.calibrate) summarise(apart, true);
    if (o.listeners == 2 || o.calibrate) summarise(apart, false);
    summarise(delay_a, false);
    if (two) summarise(delay_b, false);
    if (!o.raw) fs::remove(raw);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Caught here so that the browsers, the sender and the sound server are ended on the way out.
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << "sync_bench: " << e.what() << '\n';
        return 1;
    }
}
