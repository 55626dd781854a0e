// Per-chunk costs on the audio road: measuring a chunk, and broadcasting it to receivers.
#include "audio/chunk.hpp"
#include "audio/stats.hpp"
#include "audio/tone.hpp"
#include "service/broadcast_ring.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <benchmark/benchmark.h>

namespace loudnest {
namespace {

void BM_RecordFrame(benchmark::State& state) {
    ToneGenerator tone;
    const AudioChunk chunk = tone.next_chunk(MOCK_TONE_AMPLITUDE);
    SharedStats stats;
    for (auto _ : state) record_frame(stats, chunk);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_RecordFrame);

// One send with N receivers that have all taken the previous chunk and wait for the next:
// the store plus waking every receiver.
void BM_RingSend(benchmark::State& state) {
    boost::asio::io_context io;
    auto ring = BroadcastRing::create();
    for (int i = 0; i < state.range(0); ++i) {
        auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(io.get_executor()));
        boost::asio::co_spawn(io, [rx]() -> boost::asio::awaitable<void> {
            for (;;) co_await rx->receive();
        }, boost::asio::detached);
    }
    io.poll();  // every receiver now waits
    const auto chunk = std::make_shared<const AudioChunk>(CHUNK_BYTES);
    for (auto _ : state) {
        ring->send(chunk);
        state.PauseTiming();
        io.poll();  // the receivers take the chunk and wait again
        state.ResumeTiming();
    }
    state.counters["receivers"] = static_cast<double>(state.range(0));
    io.stop();
}
BENCHMARK(BM_RingSend)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace loudnest

BENCHMARK_MAIN();
