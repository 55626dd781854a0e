// Per-chunk costs on the audio road: measuring a chunk, and sending it to connections.
#include "audio/chunk.hpp"
#include "audio/stats.hpp"
#include "audio/tone.hpp"
#include "service/broadcast/broadcast_ring.hpp"
#include "service/websocket/socket_writer.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

// One send with N caught-up connections over loopback, each served by the streams' own
// loop (`write_chunks`): the store plus one frame written to every socket, as the
// fan-out pays it. Between sends the clients read what came, untimed.
void BM_SendToConnections(benchmark::State& state) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    std::vector<tcp::socket> clients;
    for (int i = 0; i < state.range(0); ++i) {
        tcp::socket& client = clients.emplace_back(io);
        client.connect(acceptor.local_endpoint());
        client.non_blocking(true);
        asio::co_spawn(
            io,
            [socket = acceptor.accept(), rx = ring->subscribe(io.get_executor())]() mutable -> asio::awaitable<void> {
                SendStart send_started;
                co_await write_chunks(socket, rx, send_started,
                                      std::make_shared<ReceiverRecord>(0, ReceiverPeer{}, 0, 0, [](EndReason) {}));
            },
            asio::detached);
    }
    io.poll();  // every connection now follows the ring
    const auto chunk = std::make_shared<const AudioChunk>(CHUNK_BYTES);
    std::vector<std::uint8_t> sink(1 << 16);
    for (auto _ : state) {
        ring->send(chunk);
        state.PauseTiming();
        for (auto& client : clients) {
            boost::system::error_code ec;
            while (client.read_some(asio::buffer(sink), ec) > 0) {}
        }
        io.poll();  // a connection that was handed a write finishes it and follows again
        state.ResumeTiming();
    }
    state.counters["connections"] = static_cast<double>(state.range(0));
    io.stop();
}
BENCHMARK(BM_SendToConnections)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace
}  // namespace loudnest

int main(int argc, char** argv) {
    // A thousand connections take two thousand descriptors.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
