// The socket writer: writes by the sending thread while a connection is caught up, the
// handover when one does not go out whole, and the connection's loop around both.
#include "service/websocket/socket_writer.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace loudnest {
namespace {

constexpr std::size_t kFrameBytes = 4 + CHUNK_BYTES;

struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// A TCP connection over loopback: the server's end, as a stream has it, and the client's.
struct TcpPair {
    explicit TcpPair(const asio::any_io_executor& executor) : server(executor), client(executor) {
        tcp::acceptor acceptor(executor, {asio::ip::address_v4::loopback(), 0});
        client.connect(acceptor.local_endpoint());
        acceptor.accept(server);
    }
    tcp::socket server;
    tcp::socket client;
};

// A record no registry lists: these tests count nothing.
std::shared_ptr<ReceiverRecord> unlisted() {
    return std::make_shared<ReceiverRecord>(0, ReceiverPeer{}, 0, 0, [](EndReason) {});
}

std::shared_ptr<SocketWriter> writer_for(int fd) {
    auto writer = SocketWriter::create(fd, unlisted());
    EXPECT_TRUE(writer) << writer.error().one_line();
    return *writer;
}

ChunkPtr numbered(std::uint32_t n) {
    AudioChunk chunk(CHUNK_BYTES, 0);
    std::memcpy(chunk.data(), &n, sizeof n);
    return std::make_shared<const AudioChunk>(std::move(chunk));
}

bool read_all(int fd, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        const ssize_t got = ::read(fd, out, size);
        if (got <= 0) return false;
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads `count` frames, checking each is one unmasked binary frame of a whole chunk.
std::vector<std::uint32_t> read_frames(int fd, std::size_t count) {
    std::vector<std::uint32_t> numbers;
    std::vector<std::uint8_t> frame(kFrameBytes);
    while (numbers.size() < count && read_all(fd, frame.data(), frame.size())) {
        EXPECT_EQ(frame[0], 0x82);
        EXPECT_EQ(frame[1], 126);
        EXPECT_EQ((frame[2] << 8) | frame[3], static_cast<int>(CHUNK_BYTES));
        std::uint32_t n = 0;
        std::memcpy(&n, frame.data() + 4, sizeof n);
        numbers.push_back(n);
    }
    return numbers;
}

std::uint32_t number_of(const StampedChunkPtr& chunk) {
    std::uint32_t n = 0;
    std::memcpy(&n, chunk->pcm->data(), sizeof n);
    return n;
}

TEST(SocketWriterTest, ParkedWriterPutsEveryChunkOnTheWireAsOneFrameWithoutWaking) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    auto writer = writer_for(pair.fds[0]);
    bool woke = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await writer->park(rx);
            woke = true;
        },
        asio::detached);
    io.poll();
    for (std::uint32_t i = 0; i < 3; ++i) ring->send(numbered(i));
    EXPECT_EQ(read_frames(pair.fds[1], 3), (std::vector<std::uint32_t>{0, 1, 2}));
    io.poll();
    EXPECT_FALSE(woke);
    EXPECT_FALSE(rx.try_receive()) << "the writer's chunks moved the receiver's cursor";
}

TEST(SocketWriterTest, ReceiverBehindIsToldToCatchUpFirst) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    auto writer = writer_for(pair.fds[0]);
    ring->send(numbered(0));
    std::optional<Handover> first;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { first = co_await writer->park(rx); }, asio::detached);
    io.poll();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::holds_alternative<CatchUp>(*first));
    EXPECT_TRUE(rx.try_receive());
}

TEST(SocketWriterTest, FullSocketHandsTheUnwrittenRestOver) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    const int small = 16 * 1024;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    auto writer = writer_for(pair.fds[0]);
    std::optional<Handover> handover;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { handover = co_await writer->park(rx); }, asio::detached);
    io.poll();
    std::uint32_t sent = 0;
    while (!handover && sent < 100) {
        ring->send(numbered(sent++));
        io.poll();
    }
    ASSERT_TRUE(handover) << "nobody reads: the socket must fill";
    const auto* partial = std::get_if<Partial>(&*handover);
    ASSERT_NE(partial, nullptr);
    EXPECT_LT(partial->written, kFrameBytes);
    EXPECT_EQ(number_of(partial->chunk), sent - 1);

    // What the peer can read is the whole frames before it and the handed-over prefix.
    ::fcntl(pair.fds[1], F_SETFL, O_NONBLOCK);
    std::size_t readable = 0;
    std::uint8_t buffer[65536];
    for (ssize_t got; (got = ::read(pair.fds[1], buffer, sizeof buffer)) > 0;)
        readable += static_cast<std::size_t>(got);
    EXPECT_EQ(readable, (sent - 1) * kFrameBytes + partial->written);
}

TEST(SocketWriterTest, ClosedPeerEndsParkingWithTheError) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    auto writer = writer_for(pair.fds[0]);
    std::optional<Handover> handover;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { handover = co_await writer->park(rx); }, asio::detached);
    io.poll();
    ::shutdown(pair.fds[1], SHUT_RDWR);
    ring->send(numbered(0));
    io.poll();
    ASSERT_TRUE(handover);
    const auto* failed = std::get_if<Failed>(&*handover);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->error, std::errc::broken_pipe);
}

// A connection that ended while parked closes its socket; whatever socket gets the same
// descriptor number next must not receive its audio.
TEST(SocketWriterTest, EndedConnectionsSocketNumberIsNeverWrittenAgain) {
    auto ring = BroadcastRing::create();
    asio::io_context io;
    auto other = ring->subscribe(io.get_executor());  // keeps the ring sending
    int reused_number = -1;
    {
        SocketPair pair;
        reused_number = pair.fds[0];
        asio::io_context connection_io;
        auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(connection_io.get_executor()));
        asio::co_spawn(
            connection_io,
            [rx, writer = writer_for(pair.fds[0])]() -> asio::awaitable<void> { co_await writer->park(*rx); },
            asio::detached);
        connection_io.poll();
        rx.reset();
    }  // the parked task's frame ends with its io_context, then the sockets close

    SocketPair next;
    ASSERT_TRUE(next.fds[0] == reused_number || next.fds[1] == reused_number);
    ring->send(numbered(7));
    ::fcntl(next.fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(next.fds[1], F_SETFL, O_NONBLOCK);
    std::uint8_t byte = 0;
    EXPECT_LT(::read(next.fds[0], &byte, 1), 0);
    EXPECT_LT(::read(next.fds[1], &byte, 1), 0);
}

// Connections come and go while a source sends without pause, each closing its socket
// and then unsubscribing when its client goes, as a stream does: none of their socket
// numbers, reused at once by new sockets, ever receives a byte meant for an ended one.
TEST(SocketWriterTest, ConnectionsEndingDuringSendsLeaveNoWriterBehind) {
    auto ring = BroadcastRing::create();
    asio::thread_pool pool(1);
    auto keeper = ring->subscribe(pool.get_executor());  // keeps the ring sending throughout
    std::atomic<bool> stop = false;
    std::thread source([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) ring->send(numbered(i));
    });
    for (int round = 0; round < 200; ++round) {
        {
            TcpPair pair(pool.get_executor());
            std::promise<void> ended;
            auto rx = std::make_unique<BroadcastReceiver>(ring->subscribe(pool.get_executor()));
            asio::co_spawn(
                pool,
                [rx = std::move(rx), socket = std::move(pair.server), &ended]() mutable -> asio::awaitable<void> {
                    SendStart send_started;
                    co_await write_chunks(socket, *rx, send_started, unlisted());
                    socket.close();
                    rx.reset();
                    ended.set_value();
                },
                asio::detached);
            std::this_thread::sleep_for(std::chrono::microseconds(100 + 5 * round));
            pair.client.set_option(asio::socket_base::linger(true, 0));
            pair.client.close();  // the client goes, with a reset
            ended.get_future().wait();
        }
        SocketPair next;
        ::fcntl(next.fds[0], F_SETFL, O_NONBLOCK);
        ::fcntl(next.fds[1], F_SETFL, O_NONBLOCK);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        std::uint8_t byte = 0;
        ASSERT_LT(::read(next.fds[0], &byte, 1), 0) << "round " << round;
        ASSERT_LT(::read(next.fds[1], &byte, 1), 0) << "round " << round;
    }
    stop = true;
    source.join();
    pool.stop();
    pool.join();
}

// Two sources (audio and test tone) send at once through a small socket buffer, so the
// connection's loop keeps switching between the writer's frames, finishing handovers and
// catching up: it must still deliver every chunk once, each source's in order.
TEST(SocketWriterTest, ConcurrentSendsNeverSkipOrRepeatAChunk) {
    constexpr std::uint32_t kPerSender = 300;
    auto ring = BroadcastRing::create(1024);  // deep enough that the receiver never lags
    asio::thread_pool pool(2);
    TcpPair pair(pool.get_executor());
    const int small = 32 * 1024;
    ::setsockopt(pair.server.native_handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(pool.get_executor()));
    std::promise<void> streaming;
    asio::co_spawn(
        pool,
        [rx, socket = std::move(pair.server), &streaming]() mutable -> asio::awaitable<void> {
            SendStart send_started;
            streaming.set_value();
            co_await write_chunks(socket, *rx, send_started, unlisted());
        },
        asio::detached);
    streaming.get_future().wait();

    const timeval patience{5, 0};  // a skipped chunk must fail the test, not hang it
    const int client = pair.client.native_handle();
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<std::uint32_t> received;
    std::thread reader([&] { received = read_frames(client, 2 * kPerSender); });
    std::thread audio([&] {
        for (std::uint32_t i = 0; i < kPerSender; ++i) ring->send(numbered(i));
    });
    std::thread tone([&] {
        for (std::uint32_t i = 0; i < kPerSender; ++i) ring->send(numbered(100000 + i));
    });
    audio.join();
    tone.join();
    reader.join();
    pair.client.close();
    pool.stop();
    pool.join();

    ASSERT_EQ(received.size(), 2 * kPerSender);
    std::vector<std::uint32_t> audio_seen, tone_seen;
    for (std::uint32_t n : received) (n < 100000 ? audio_seen : tone_seen).push_back(n);
    ASSERT_EQ(audio_seen.size(), kPerSender);
    ASSERT_EQ(tone_seen.size(), kPerSender);
    for (std::uint32_t i = 0; i < kPerSender; ++i) {
        ASSERT_EQ(audio_seen[i], i);
        ASSERT_EQ(tone_seen[i], 100000 + i);
    }
}

}  // namespace
}  // namespace loudnest
