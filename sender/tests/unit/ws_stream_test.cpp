#include "service/websocket/ws_stream.hpp"

#include "service/receivers/receiver_registry.hpp"
#include "service/websocket/chunk_header.hpp"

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
    void start(std::shared_ptr<RoomDelay> room = nullptr) {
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
        asio::co_spawn(io,
                       stream_audio(std::move(server), std::move(request),
                                    WsUpgrade{ring->subscribe(io.get_executor()), 0, 0, room}, receivers),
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

// A client frame, masked as clients must.
std::string client_frame(std::uint8_t opcode, const std::string& payload) {
    std::string frame{static_cast<char>(0x80 | opcode), static_cast<char>(0x80 | payload.size())};
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// Pings and time requests arrive while chunk frames are half written to a slow reader: every
// pong and reply still comes whole, between two whole chunk frames, in the order asked.
TEST_F(WsStreamTest, PongsAndTimeRepliesNeverLandInsideAChunkFrame) {
    start(RoomDelay::fixed(std::chrono::milliseconds(100)));
    io.poll();
    client.non_blocking(true);
    constexpr int kChunks = 100;  // within the ring: nobody lags
    std::string wire;
    const auto read_some = [&](std::size_t at_most) {
        std::string bytes(at_most, '\0');
        boost::system::error_code error;
        const std::size_t got = client.read_some(asio::buffer(bytes), error);
        wire.append(bytes.data(), got);
    };
    for (int i = 0; i < kChunks; ++i) {
        ring->send(std::make_shared<const AudioChunk>(CHUNK_BYTES, static_cast<std::uint8_t>(i)));
        // 70 frames in all: within what a client may send in a second.
        if (i % 2 == 0) asio::write(client, asio::buffer(client_frame(0x9, "p" + std::to_string(i / 2))));
        if (i % 5 == 0) {
            asio::write(client, asio::buffer(client_frame(0x1, R"({"type":"time","t0":)" + std::to_string(i) + "}")));
        }
        io.poll();
        read_some(6000);  // less than a chunk frame: the backlog grows and writes go out in pieces
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    int chunks = 0, pongs = 0, replies = 0;
    std::size_t at = 0;
    while (Clock::now() < deadline && (chunks < kChunks || pongs < kChunks / 2 || replies < kChunks / 5)) {
        io.poll();
        read_some(1 << 16);
        if (at == 0) {  // the handshake's answer first
            const std::size_t end = wire.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            at = end + 4;
        }
        // Whole frames only; each must be one of the three, in order.
        while (wire.size() - at >= 2) {
            const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(wire[at + k]); };
            std::size_t header = 2, size = byte(1) & 0x7f;
            if (size == 126) {
                if (wire.size() - at < 4) break;
                header = 4;
                size = (std::size_t{byte(2)} << 8) | byte(3);
            }
            if (wire.size() - at < header + size) break;
            const std::string payload = wire.substr(at + header, size);
            if (byte(0) == 0x82) {
                ASSERT_EQ(size, CHUNK_HEADER_BYTES + CHUNK_BYTES) << "chunk " << chunks;
                ASSERT_EQ(payload[0], 16);
                ASSERT_EQ(payload.substr(CHUNK_HEADER_BYTES), std::string(CHUNK_BYTES, static_cast<char>(chunks)))
                    << "chunk " << chunks;
                ++chunks;
            } else if (byte(0) == 0x8a) {
                ASSERT_EQ(payload, "p" + std::to_string(pongs)) << "pong " << pongs;
                ++pongs;
            } else if (byte(0) == 0x81) {
                if (payload.find("\"format\"") == std::string::npos) {
                    ASSERT_TRUE(payload.starts_with(R"({"type":"time","t0":)" + std::to_string(replies * 5) + ","))
                        << payload;
                    ++replies;
                }
            } else {
                FAIL() << "a frame that is none of them: " << int(byte(0)) << " at " << at;
            }
            at += header + size;
        }
    }
    EXPECT_EQ(chunks, kChunks);
    EXPECT_EQ(pongs, kChunks / 2);
    EXPECT_EQ(replies, kChunks / 5);
    EXPECT_EQ(receivers->totals().live, 1u) << "still streaming";
}

}  // namespace
}  // namespace loudnest
