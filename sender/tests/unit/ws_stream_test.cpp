#include "service/ws_stream.hpp"

#include "service/receiver_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace loudnest {
namespace {

// A client that stops reading leaves the stream's send pending for ever; the connection
// must end once that send has been stuck for the limit, not sooner.
TEST(WsStreamTest, ClientThatStopsReadingIsClosedOnceASendWasStuckForTheLimit) {
    asio::io_context io;
    auto ring = BroadcastRing::create();
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(io, tcp::v4());
    client.set_option(asio::socket_base::receive_buffer_size(4096));
    client.connect(acceptor.local_endpoint());
    tcp::socket server = acceptor.accept();
    server.set_option(asio::socket_base::send_buffer_size(16384));  // no kernel autotuning

    asio::write(client, asio::buffer(std::string(
                            "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")));
    HttpRequest request;
    boost::beast::flat_buffer buffer;
    boost::beast::http::read(server, buffer, request);

    auto receivers = std::make_shared<ReceiverRegistry>();
    std::optional<Clock::time_point> ended;
    asio::co_spawn(io, stream_audio(std::move(server), std::move(request), WsUpgrade{ring->subscribe(io.get_executor())},
                                    receivers),
                   [&](std::exception_ptr error) {
                       EXPECT_FALSE(error);
                       ended = Clock::now();
                   });
    const auto start = Clock::now();
    // A whole ring of audio at once: far more than the two socket buffers hold.
    for (std::size_t i = 0; i < BROADCAST_CAPACITY; ++i) {
        ring->send(std::make_shared<const AudioChunk>(CHUNK_BYTES));
        io.poll();
    }
    const auto deadline = start + STUCK_SEND_LIMIT + std::chrono::seconds(5);
    while (!ended && Clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(ended) << "the stuck connection stayed open";
    EXPECT_EQ(STUCK_SEND_LIMIT, std::chrono::milliseconds(2560)) << "a whole ring: 128 chunks of 20 ms";
    EXPECT_GE(*ended - start, STUCK_SEND_LIMIT);
    // The watchdog looks once a second.
    EXPECT_LT(*ended - start, STUCK_SEND_LIMIT + std::chrono::milliseconds(2500));
    EXPECT_EQ(receivers->totals().ended[static_cast<std::size_t>(EndReason::StuckSend)], 1u);
}

}  // namespace
}  // namespace loudnest
