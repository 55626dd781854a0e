/*
 * Loops without end, waiting for each tone chunk's due time and sending it to the ring if the flag
 * is set; a failed or cancelled wait throws and so ends the coroutine.
 */
#include "service/broadcast/test_tone.hpp"

#include "audio/paced_tone.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;

namespace loudnest {

asio::awaitable<void> run_test_tone_source(std::shared_ptr<BroadcastRing> tx, TestToneFlag flag) {
    PacedTone tone(TEST_TONE_AMPLITUDE);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_at(tone.due());
        co_await timer.async_wait(asio::use_awaitable);
        // Read after the wait, so a switch takes effect at the next due time.
        if (!flag->load(std::memory_order_relaxed)) {
            tone.skip();
            continue;
        }
        tx->send(std::make_shared<const AudioChunk>(tone.take()));
    }
}

}  // namespace loudnest
