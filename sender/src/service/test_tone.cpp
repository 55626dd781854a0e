/*
 * Sends a generated tone chunk into the broadcast ring once per period while the shared flag is
 * set.
 */
#include "service/test_tone.hpp"

#include "audio/tone.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace loudnest {

asio::awaitable<void> run_test_tone_source(std::shared_ptr<BroadcastRing> tx, TestToneFlag flag) {
    ToneGenerator tone;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Deadlines advance by whole periods, so ticks missed while late complete at once.
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        timer.expires_at(deadline);
        co_await timer.async_wait(asio::use_awaitable);
        deadline += TONE_PERIOD_MS;
        // Tested after the deadline has moved on, so the timer keeps its pace while the tone is
        // off and switching on takes effect at the next tick.
        if (!flag->load(std::memory_order_relaxed)) continue;
        tx->send(std::make_shared<const AudioChunk>(tone.next_chunk(TEST_TONE_AMPLITUDE)));
    }
}

}  // namespace loudnest
