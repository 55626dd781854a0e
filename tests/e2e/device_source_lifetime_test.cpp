#include "pulse_daemon.hpp"
#include "support/stats_probe.hpp"

#include "audio/sources.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace asio = boost::asio;

// RtAudio's PulseAudio device probe never frees some of libpulse's replies; this test
// runs a device source inside the test process, where LeakSanitizer would see them.
// (Without frame pointers in libpulse the stacks end there, hence the module.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libpulse.so\n"; }
// libpulse is not built for ThreadSanitizer, which then misreads its own mutexes.
extern "C" const char* __tsan_default_suppressions() { return "race:libpulsecommon\n"; }

namespace loudnest::e2e {
namespace {

using test::wait_for_stats;

TEST(DeviceSourceLifetimeTest, ReleasingTheSourceStopsTheCapturingThread) {
    PulseDaemon pulse(48000);
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    asio::io_context io;
    auto stats = make_stats();
    StartedSource source = spawn_audio_source(InputMode::Device, stats, io.get_executor());
    const auto capturing = wait_for_stats(*stats, [](const AudioSourceStats& s) { return s.frames > 0; });
    ASSERT_GT(capturing.frames, 0u) << capturing.source << " / " << capturing.last_error.value_or("");

    auto released = std::async(std::launch::async, [&] { source.handle.stop_and_join(); });
    ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto after = audio_stats_snapshot(*stats);
    EXPECT_TRUE(after.running) << "stopping at shutdown is not a failure";
    EXPECT_EQ(after.last_error, std::nullopt);
}

}  // namespace
}  // namespace loudnest::e2e
