// The browser listener behind a link that behaves like Wi-Fi: loss, jitter and a stall of
// a few hundred milliseconds. The ten-minute run with a stall every minute is a benchmark
// (bench/listener/wifi.sh); this is its one-minute, one-stall version.
#include "browser_page.hpp"
#include "impaired_link.hpp"
#include "private_network.hpp"
#include "pulse_daemon.hpp"

#include "support/sender_process.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <iostream>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

TEST(ListenerOnWifiTest, GrowsItsBufferToSpanStallsThenPlaysWithoutUnderruns) {
#if LOUDNEST_SANITIZED
    GTEST_SKIP() << "runs in the plain build only";
#endif
    if (!available(Engine::chromium)) GTEST_SKIP() << missing_reason(Engine::chromium);
    if (::geteuid() != 0) GTEST_SKIP() << "the sender's private network needs root";
    const fs::path dir = fs::path(::testing::TempDir()) / ("loudnest-wifi-" + std::to_string(::getpid()));
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    // The page's own buffer (sync=0), which grows to span what the network does; a room's
    // fixed delay cannot. Loss and jitter all along; the one stall comes when the test says.
    Impairment wifi = Impairment::wifi();
    wifi.stall_every = 0ms;
    PrivateNetwork network(LinkKind::impaired, wifi, wifi);
    const std::uint16_t port = test::free_port();
    test::SenderOptions options({"--no-gui", "--input", "mock", "--port", std::to_string(port)});
    options.netns = network.name();
    test::SenderProcess sender(options);
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    const auto browser = start_browser(Engine::chromium, dir / "browser");
    ASSERT_TRUE(browser->page()) << browser->log_text();
    BrowserPage& page = *browser->page();
    const auto stat = [&](const std::string& name) { return page.evaluate("window.loudnestListener.stats." + name); };

    page.navigate("http://" + network.inside_address() + ":" + std::to_string(port) +
                  "/listen#token=" + sender.token() + "&sync=0");
    page.click("play");
    ASSERT_TRUE(page.wait_for("window.loudnestListener.stats.chunks > 25", 20s)) << browser->log_text();
    page.pump(25s);
    const auto before_stall = stat("underruns").to_number<std::int64_t>();
    network.link().stall(Direction::both, 300ms);
    page.pump(5s);
    const auto after_stall = stat("underruns").to_number<std::int64_t>();
    const auto target = stat("targetMs").to_number<std::int64_t>();
    page.pump(25s);
    const std::string events = json::serialize(stat("events"));
    std::cout << "underruns before the stall " << before_stall << ", at it " << after_stall - before_stall
              << ", after it " << stat("underruns").to_number<std::int64_t>() - after_stall << "; buffer target "
              << target << " ms; page events " << events << "\n";

    // Loss and jitter stall TCP now and then, and a stall longer than the buffer is heard
    // once: each time the buffer grows to span it, and the page shows it. At 1 % loss TCP
    // only just carries 3 Mbit/s of PCM (cwnd halves a few times a second), so after a
    // stall the backlog can trickle in slower than it plays, once: a page that did not
    // grow its buffer underruns at every hiccup instead.
    EXPECT_LE(after_stall, 5) << events;
    EXPECT_GE(target, 300) << events;
    EXPECT_GE(std::stoi(std::string(page.evaluate("document.getElementById('buffer').textContent").as_string())), 250);
    EXPECT_LE(stat("underruns").to_number<std::int64_t>() - after_stall, 1)
        << "underruns after the buffer grew: " << events;
    EXPECT_EQ(page.evaluate("document.getElementById('state').dataset.state").as_string(), "playing");
}

}  // namespace
}  // namespace loudnest::e2e
