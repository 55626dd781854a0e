#include "browser_page.hpp"
#include "chromium.hpp"
#include "private_network.hpp"
#include "room.hpp"
#include "sound_server.hpp"

#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include <unistd.h>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

// One listener of a room: the engine it runs in and how long its output takes.
struct RoomListener {
    Engine engine;
    int output_ms;
};

// Two listeners play the sender's stream into the two front channels of one room (see
// Room), as two phones side by side would, from the sender's private address (not
// loopback, so nothing a secure context offers is used), each opening the page the QR code
// opens: no fragment but the token. What they emit is recorded and compared burst by burst;
// the median window must be within `bound_ms`.
//
// LOUDNEST_TEST_SYNC_OFF=1 opens the pages with sync=0 (each keeps its own buffer): the
// check then fails, which shows it can.
void expect_in_step(RoomListener a_listener, RoomListener b_listener, double bound_ms,
                    ServerKind server_kind = ServerKind::PulseAudio) {
    for (const RoomListener& l : {a_listener, b_listener}) {
        if (!available(l.engine)) GTEST_SKIP() << missing_reason(l.engine);
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the sender's private network needs root";
    const fs::path dir = fs::path(::testing::TempDir()) / ("loudnest-sync-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::unique_ptr<SoundServer> server = start_sound_server(server_kind, Room::RATE);
    ASSERT_TRUE(server->ready()) << server->log_text();
    Room room(*server);

    const std::uint16_t port = test::free_port();
    PrivateNetwork network;
    test::SenderOptions options({"--no-gui", "--input", "stdin", "--port", std::to_string(port)}, true);
    options.netns = network.name();
    test::SenderProcess sender(options);
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    BurstFeed feed(sender.stdin_fd());

    const bool sync_off = std::getenv("LOUDNEST_TEST_SYNC_OFF") != nullptr;
    const std::string url = "http://" + network.inside_address() + ":" + std::to_string(port) +
                            "/listen#token=" + sender.token() + (sync_off ? "&sync=0" : "");
    const auto start = [&](RoomListener l, const char* name) {
        return start_browser(
            l.engine, dir / name,
            {std::string("PULSE_SINK=listener_") + name, "PULSE_LATENCY_MSEC=" + std::to_string(l.output_ms)});
    };
    const std::unique_ptr<Browser> a = start(a_listener, "a");
    const std::unique_ptr<Browser> b = start(b_listener, "b");
    for (Browser* browser : {a.get(), b.get()}) {
        ASSERT_TRUE(browser->page()) << browser->log_text();
        BrowserPage& page = *browser->page();
        page.navigate(url);
        if (auto* devtools = dynamic_cast<DevToolsPage*>(&page)) devtools->call("Network.disable");
        page.click("play");
        ASSERT_TRUE(page.wait_for("window.loudnestListener.stats.chunks > 50", 20s))
            << page.evaluate("document.getElementById('state').textContent");
        // Opus, as every phone gets it: the schedule takes the decoder's delay into account.
        EXPECT_EQ(page.evaluate("window.loudnestListener.stats.decoder"), "wasm");
    }

    // Past the start's resyncs (clock estimate, output clock settling, the room raising its
    // delay for the slower output), then ten windows.
    std::this_thread::sleep_for(15s);
    std::cout << "recording from page A's " << a->page()->evaluate("performance.now()") << " ms, B's "
              << b->page()->evaluate("performance.now()") << " ms\n";
    const fs::path raw = dir / "room.raw";
    room.start_recording(raw, dir / "parec.log");
    std::this_thread::sleep_for(11s);
    room.stop_recording();
    const auto channels = Room::read(raw);
    const auto& left = channels[Room::LISTENER_A];
    const auto& right = channels[Room::LISTENER_B];

    const std::size_t max_lag = Room::RATE / 4;
    std::vector<double> apart;  // |B - A| in ms per window that matched
    std::string readings;
    for (std::size_t from = max_lag; from + Room::RATE + max_lag <= left.size(); from += Room::RATE) {
        const Lag lag = window_lag(left, right, from, max_lag);
        readings += std::to_string(lag.frames * 1000.0 / Room::RATE) + " ";
        if (!std::isnan(lag.frames)) apart.push_back(std::fabs(lag.frames * 1000.0 / Room::RATE));
    }
    std::cout << "B - A in ms per window: " << readings << "\n";
    ASSERT_GE(apart.size(), 6u) << "too few windows where both listeners played the bursts: " << readings;
    std::sort(apart.begin(), apart.end());
    // Synchronised pages are within a millisecond on a quiet machine; one still settling
    // (a resync after a late chunk, a new clock estimate) or a loaded machine puts a few
    // windows 10 or 20 ms apart, so the bound is on the median. Pages on their own play
    // 20 ms and more apart in every window.
    const auto page_stats = [](Browser& browser) {
        return json::serialize(browser.page()->evaluate(
            "(({chunks, underruns, late, skipped, resyncs, resyncCauses, syncErrorMs, outputLatencyMs, trimPpm,"
            " delayMs, outputStamp, stampLagMs, events}) =>"
            " ({chunks, underruns, late, skipped, resyncs, resyncCauses, syncErrorMs, outputLatencyMs, trimPpm,"
            " delayMs, outputStamp, stampLagMs, events}))"
            "(window.loudnestListener.stats)"));
    };
    EXPECT_LE(apart[apart.size() / 2], bound_ms)
        << "B - A in ms per window: " << readings << "\npage A: " << page_stats(*a) << "\npage B: " << page_stats(*b);

    // What each page told the sender: its sync, and the shortest room delay it could have
    // kept to, which has to cover at least its own output latency and the chunk's 20 ms;
    // the room's delay covers them both.
    if (sync_off) return;
    // /receivers answers loopback only: asked from inside the sender's namespace.
    test::HttpReply reply;
    network.run_inside([&] { reply = test::http_request(port, "GET", "/receivers"); });
    ASSERT_EQ(reply.status, 200);
    int timed = 0;
    const json::value document = json::parse(reply.body);
    const double room_delay = document.at("room").at("delay_ms").to_number<double>();
    for (const json::value& receiver : document.at("receivers").as_array()) {
        if (!receiver.at("timed").as_bool()) continue;
        ++timed;
        const json::object* sync =
            receiver.as_object().if_contains("sync") ? &receiver.at("sync").as_object() : nullptr;
        ASSERT_TRUE(sync && sync->contains("needed_delay_ms")) << reply.body;
        const double needed = sync->at("needed_delay_ms").to_number<double>();
        EXPECT_GT(needed, sync->at("output_latency_ms").to_number<double>() + 20) << reply.body;
        EXPECT_GE(room_delay, needed) << reply.body;
    }
    EXPECT_EQ(timed, 2) << reply.body;
}

// Outputs of 20 and 150 ms: the slower one cannot hold the room's first delay of 150 ms,
// and the room raises it by itself.
TEST(BrowserSyncTest, TwoDefaultPagesWithDifferentOutputsSoundTogether) {
#if LOUDNEST_SANITIZED
    // Judged against the wall clock: the plain build's, not an instrumented sender's.
    GTEST_SKIP() << "runs in the plain build only";
#endif
    expect_in_step({Engine::chromium, 20}, {Engine::chromium, 150}, 3.0);
}

// WebKit's output timestamp lags by seconds: its page has to see that and keep to its
// context's clock and reported latencies instead, with the 70 ms that WebKitGTK's
// GStreamer output adds and does not report. In a PipeWire room: WebKitGTK's context clock
// keeps the system clock, which PipeWire's graph keeps too, while this PulseAudio room's
// null sink, with browsers among its clients, runs about 1000 ppm apart from it, and
// WebKit's sound drifts from its page there by as much.
TEST(BrowserSyncTest, AWebKitPageAndAChromiumPageSoundTogether) {
#if LOUDNEST_SANITIZED || !defined(EVERY_BROWSER_ENGINE)
    GTEST_SKIP() << "runs in the plain build only";
#endif
    expect_in_step({Engine::chromium, 20}, {Engine::webkit, 20}, 5.0, ServerKind::PipeWire);
}

// The listener page of a mock sender on loopback in Chromium, for trying the page's own
// modules in the page itself.
struct ListenerModules {
    explicit ListenerModules(const std::string& name)
        : port(test::free_port()),
          sender(test::SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)})),
          browser(fs::path(::testing::TempDir()) / ("loudnest-" + name + "-" + std::to_string(::getpid())) /
                  "browser") {}

    // Empty once the page is open, else why it is not.
    std::string open() {
        if (!sender.wait_ready()) return "the sender did not start: " + sender.stderr_text();
        if (!browser.page()) return "the browser did not start: " + browser.log_text();
        browser.page()->navigate("http://127.0.0.1:" + std::to_string(port) + "/listen");
        return "";
    }

    std::uint16_t port;
    test::SenderProcess sender;
    Chromium browser;
};

// The page's estimate of the sender's clock, fed pairs as the page would get them: the
// estimate keeps to the pairs with the shortest round trips, and sorts as numbers do.
TEST(BrowserSyncTest, ClockEstimateKeepsToTheShortestRoundTrips) {
#if LOUDNEST_SANITIZED
    // Judged against the wall clock: the plain build's, not an instrumented sender's.
    GTEST_SKIP() << "runs in the plain build only";
#endif
    if (!Chromium::available()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";
    ListenerModules modules("clock");
    ASSERT_EQ(modules.open(), "");
    DevToolsPage& page = *modules.browser.page();

    // Each pair: [t0, rtt, sender minus page]; the reply's t1 = t2 sit where a request with
    // that round trip, delayed `skew` ms more one way than the other, would read the clock.
    struct Case {
        const char* name;
        const char* pairs;  // [rtt, skew] with a true offset of 1000 ms
        double offset;
        double error;
    };
    const Case cases[] = {
        {"symmetric trips of any length", "[[4,0],[9,0],[2,0],[30,0],[6,0]]", 1000.0, 1.0},
        // Queues lengthen one way only: those trips are skewed, the short ones are not.
        {"long trips skewed by a queue", "[[3,0],[40,20],[2,0],[60,30],[4,0],[50,25],[80,40],[5,0],[3,0]]", 1000.0,
         1.0},
        // Sorted as text, 10, 100 and 1000 would come before 2 and 3.
        {"round trips sorted as numbers", "[[10,5],[100,50],[1000,500],[2,0],[3,0],[9,0],[8,0]]", 1000.0, 1.0},
        // Offsets around 1000 sorted as text would put 990 last and pick a wrong median.
        {"offsets sorted as numbers", "[[2,-10],[2,10],[2,0],[2,-8],[2,8]]", 1000.0, 1.0},
        // Kept over a new link, the pairs go once the sender's clock is another (4 s on).
        {"a sender clock that jumped", "[[2,0],[3,0],[2,0],[2,8000],[3,8000],[2,8000]]", 5000.0, 1.0},
    };
    for (const Case& c : cases) {
        const std::string script = std::string(
                                       "(async () => {"
                                       "  const { SenderClock } = await import('/listen-clock.js');"
                                       "  const clock = new SenderClock();"
                                       "  let t0 = 5000;"
                                       "  for (const [rtt, skew] of ") +
                                   c.pairs +
                                   ") {"
                                   "    const senderAt = t0 + rtt / 2 + skew / 2 + 1000;"
                                   "    clock.add(t0, senderAt, senderAt, t0 + rtt);"
                                   "    t0 += 1000;"
                                   "  }"
                                   "  return [clock.offsetMs, clock.errorMs, clock.ready];"
                                   "})()";
        const auto result = page.evaluate(script).as_array();
        EXPECT_NEAR(result.at(0).to_number<double>(), c.offset, 0.5) << c.name;
        EXPECT_NEAR(result.at(1).to_number<double>(), c.error, 0.01) << c.name;
        EXPECT_TRUE(result.at(2).as_bool()) << c.name;
    }
}

// The room's delay plans as the page reads them, in the page's own module: each chunk gets
// the D of the plan in force at its capture time, a raise is a step, a lowering a slope
// the page plays fast by, and a plan that is not one changes nothing.
TEST(BrowserSyncTest, RoomDelayPlansGiveEachChunkItsDelay) {
    if (!Chromium::available()) GTEST_SKIP() << "chromium is not installed (scripts/install-deps)";
    ListenerModules modules("plans");
    ASSERT_EQ(modules.open(), "");
    DevToolsPage& page = *modules.browser.page();

    // Plans in sender µs, looked at in sender ms: [[at ms, D, slope in ms per ms], ...].
    const std::string script = R"((async () => {
      const { RoomDelay } = await import('/listen-clock.js');
      const room = new RoomDelay();
      const look = (...at) => at.map((ms) => [ms, room.at(ms), room.slope(ms)]);
      const plan = (fromMs, beforeMs, delayMs, toDelayMs, msPerSecond) => room.announce(
        { type: 'delay', fromSenderUs: fromMs * 1000, beforeMs, delayMs, toDelayMs, msPerSecond });
      room.fixed(150);
      const out = { format: look(0, 1e9) };
      // The first plan: before its instant, its own "before" (the format's whole ms gives way).
      plan(10000, 150.4, 150.4, 150.4, 0);
      out.first = look(9999, 10000);
      plan(20000, 150.4, 212.5, 212.5, 0);
      out.raise = look(19999, 20000, 30000);
      plan(40000, 212.5, 212.5, 110, 1.5);
      out.lower = look(30000, 39999, 40000, 50000, 108000, 200000);
      out.refused = [plan(50000, NaN, 1, 1, 0), plan(50000, 1, 1, 1, -1), room.at(200000)];
      return out;
    })())";
    const json::object got = page.evaluate(script).as_object();
    const auto expect_looks = [&](const char* name, std::vector<std::array<double, 3>> expected) {
        const json::array& looks = got.at(name).as_array();
        ASSERT_EQ(looks.size(), expected.size()) << name;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const json::array& seen = looks[i].as_array();
            EXPECT_NEAR(seen.at(1).to_number<double>(), expected[i][1], 1e-9) << name << " at " << expected[i][0];
            EXPECT_NEAR(seen.at(2).to_number<double>(), expected[i][2], 1e-12) << name << " at " << expected[i][0];
        }
    };
    expect_looks("format", {{0, 150, 0}, {1e9, 150, 0}});
    expect_looks("first", {{9999, 150.4, 0}, {10000, 150.4, 0}});
    expect_looks("raise", {{19999, 150.4, 0}, {20000, 212.5, 0}, {30000, 212.5, 0}});
    expect_looks("lower", {{30000, 212.5, 0},
                           {39999, 212.5, 0},
                           {40000, 212.5, 0.0015},
                           {50000, 197.5, 0.0015},
                           {108000, 110.5, 0.0015},
                           {200000, 110, 0}});
    EXPECT_EQ(json::serialize(got.at("refused")), "[false,false,110]");
}

}  // namespace
}  // namespace loudnest::e2e
