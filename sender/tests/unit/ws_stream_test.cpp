#include "service/ws_stream.hpp"

#include "service/receiver_registry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>

#include <gtest/gtest.h>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace loudnest {
namespace {

// One connection streamed in process: a loopback client with small buffers, its
// handshake read, and `stream_audio` running on `io` until it ends.
class WsStreamTest : public ::testing::Test {
protected:
    void start() {
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        client.open(tcp::v4());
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
        asio::co_spawn(io, stream_audio(std::move(server), std::move(request), WsUpgrade{ring->subscribe(io.get_executor())},
                                        receivers),
                       [this](std::exception_ptr error) {
                           EXPECT_FALSE(error);
                           ended = Clock::now();
                       });
    }

    // Runs the connection until it ends or `limit` passes.
    void run_until_ended(Clock::duration limit) {
        const auto deadline = Clock::now() + limit;
        while (!ended && Clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(50));
    }

    std::uint64_t ended_for(EndReason reason) const {
        return receivers->totals().ended[static_cast<std::size_t>(reason)];
    }

    asio::io_context io;
    std::shared_ptr<BroadcastRing> ring = BroadcastRing::create();
    std::shared_ptr<ReceiverRegistry> receivers = std::make_shared<ReceiverRegistry>();
    tcp::socket client{io};
    std::optional<Clock::time_point> ended;
};

// A client that stops reading leaves the stream's send pending for ever; the connection
// must end once that send has been stuck for the limit, not sooner.
TEST_F(WsStreamTest, ClientThatStopsReadingIsClosedOnceASendWasStuckForTheLimit) {
    start();
    const auto start = Clock::now();
    // A whole ring of audio at once: far more than the two socket buffers hold.
    for (std::size_t i = 0; i < BROADCAST_CAPACITY; ++i) {
        ring->send(std::make_shared<const AudioChunk>(CHUNK_BYTES));
        io.poll();
    }
    run_until_ended(STUCK_SEND_LIMIT + std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "the stuck connection stayed open";
    EXPECT_EQ(STUCK_SEND_LIMIT, std::chrono::milliseconds(2560)) << "a whole ring: 128 chunks of 20 ms";
    EXPECT_GE(*ended - start, STUCK_SEND_LIMIT);
    // The watchdog looks once a second.
    EXPECT_LT(*ended - start, STUCK_SEND_LIMIT + std::chrono::milliseconds(2500));
    EXPECT_EQ(ended_for(EndReason::StuckSend), 1u);
}

// A new pairing code ends a caught-up receiver at once, even when no chunk comes to
// show it its socket is gone (an idle standard input, say).
TEST_F(WsStreamTest, ANewPairingCodeEndsAnIdleReceiverWithoutWaitingForAChunk) {
    start();
    io.poll();  // handshake answered, format message sent, the receiver follows the ring
    ASSERT_EQ(receivers->totals().live, 1u);
    receivers->keep_only_generation(1);
    run_until_ended(std::chrono::seconds(5));
    ASSERT_TRUE(ended) << "the receiver waited for a chunk to end";
    EXPECT_EQ(ended_for(EndReason::NewPairingCode), 1u);
    EXPECT_EQ(receivers->totals().live, 0u);

    // The client sees the end of the stream after the handshake and the format message.
    boost::system::error_code error;
    std::array<char, 4096> bytes;
    while (!error) client.read_some(asio::buffer(bytes), error);
    EXPECT_EQ(error, asio::error::eof);
}

}  // namespace
}  // namespace loudnest
