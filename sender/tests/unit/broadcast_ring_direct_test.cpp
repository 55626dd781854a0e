// The ring's own writes to parked receivers' sockets.
#include "service/broadcast_ring.hpp"
#include "service/ws_frame.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

namespace asio = boost::asio;

namespace loudnest {
namespace {

// An unmasked WebSocket frame has two fixed bytes and, for this size of payload, a 16-bit length
// before the data.
constexpr std::size_t kFrameBytes = 4 + CHUNK_BYTES;

// Owns both ends of a connected stream pair. The tests give fds[0] to the receiver as the server's
// side and use fds[1] as the client. It is declared before the receiver, so that the receiver is
// gone by the time the descriptors close.
struct SocketPair {
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0); }
    ~SocketPair() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

// The number sits in the first four bytes in the machine's own byte order, and read_frames() takes
// it out the same way. The rest of the chunk is silence.
ChunkPtr numbered(std::uint32_t n) {
    AudioChunk chunk(CHUNK_BYTES, 0);
    std::memcpy(chunk.data(), &n, sizeof n);
    return std::make_shared<const AudioChunk>(std::move(chunk));
}

// A stream socket may return part of a frame, so this reads on until the size is reached. End of
// file, an error and a receive timeout all give false.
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
    // A failed read ends the loop early, so callers find missing frames by comparing the count.
    while (numbers.size() < count && read_all(fd, frame.data(), frame.size())) {
        // 0x82 is a final fragment with the binary opcode. A second byte of 126 means that the
        // mask bit is clear and the length follows in two bytes, high byte first.
        EXPECT_EQ(frame[0], 0x82);
        EXPECT_EQ(frame[1], 126);
        EXPECT_EQ((frame[2] << 8) | frame[3], static_cast<int>(CHUNK_BYTES));
        std::uint32_t n = 0;
        std::memcpy(&n, frame.data() + 4, sizeof n);
        numbers.push_back(n);
    }
    return numbers;
}

TEST(BroadcastRingDirectTest, ParkedReceiverGetsEveryChunkAsOneFrameWithoutWaking) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    bool woke = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await rx.park(pair.fds[0]);
        woke = true;
    }, asio::detached);
    // Runs the coroutine until it is suspended in park(). The io_context is not polled again
    // before the frames are read, so they can only have been written by send() itself.
    io.poll();
    for (std::uint32_t i = 0; i < 3; ++i) ring->send(numbered(i));
    EXPECT_EQ(read_frames(pair.fds[1], 3), (std::vector<std::uint32_t>{0, 1, 2}));
    io.poll();
    EXPECT_FALSE(woke);
    EXPECT_FALSE(rx.try_receive()) << "the ring's writes moved the cursor";
}

TEST(BroadcastRingDirectTest, ReceiverBehindDoesNotParkUntilItCaughtUp) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    // Sent between subscribing and parking, so the receiver already has an unread chunk when it
    // calls park().
    ring->send(numbered(0));
    std::optional<Handover> first;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { first = co_await rx.park(pair.fds[0]); }, asio::detached);
    io.poll();
    ASSERT_TRUE(first);
    // An empty handover without an error means that nothing was written to the socket. The chunk
    // is still in the ring, and try_receive() has to fetch it before parking can work.
    EXPECT_FALSE(first->chunk);
    EXPECT_EQ(first->error, 0);
    EXPECT_TRUE(rx.try_receive());
}

TEST(BroadcastRingDirectTest, FullSocketHandsTheUnwrittenRestOver) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    // A small send buffer makes the socket fill after few chunks.
    const int small = 16 * 1024;
    ::setsockopt(pair.fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    std::optional<Handover> handover;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { handover = co_await rx.park(pair.fds[0]); }, asio::detached);
    io.poll();
    std::uint32_t sent = 0;
    // Polling after each send lets the loop stop at the very chunk that did not fit. The limit of
    // 100 ends the test if no handover ever comes.
    while (!handover && sent < 100) {
        ring->send(numbered(sent++));
        io.poll();
    }
    ASSERT_TRUE(handover) << "nobody reads: the socket must fill";
    ASSERT_TRUE(handover->chunk);
    EXPECT_EQ(handover->error, 0);
    EXPECT_LT(handover->written, kFrameBytes);
    std::uint32_t stopped_at = 0;
    std::memcpy(&stopped_at, handover->chunk->data(), sizeof stopped_at);
    // The counter was already raised past the last chunk, so the one handed over must be number
    // sent - 1.
    EXPECT_EQ(stopped_at, sent - 1);

    // What the peer can read is the whole frames before it and the handed-over prefix.
    ::fcntl(pair.fds[1], F_SETFL, O_NONBLOCK);
    // If chunk 3 stopped after 1000 bytes, the peer must find three whole frames and 1000 bytes
    // more. Fewer would mean lost data, and more would mean that the written count is too low, so
    // finishing the frame would repeat bytes.
    std::size_t readable = 0;
    std::uint8_t buffer[65536];
    for (ssize_t got; (got = ::read(pair.fds[1], buffer, sizeof buffer)) > 0;) readable += static_cast<std::size_t>(got);
    EXPECT_EQ(readable, stopped_at * kFrameBytes + handover->written);
}

TEST(BroadcastRingDirectTest, ClosedPeerEndsParkingWithTheError) {
    auto ring = BroadcastRing::create();
    SocketPair pair;
    asio::io_context io;
    auto rx = ring->subscribe(io.get_executor());
    std::optional<Handover> handover;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { handover = co_await rx.park(pair.fds[0]); }, asio::detached);
    io.poll();
    ::shutdown(pair.fds[1], SHUT_RDWR);
    // The write to the shut-down peer fails inside send(). The coroutine learns of it at the next
    // poll, through the handover's error.
    ring->send(numbered(0));
    io.poll();
    ASSERT_TRUE(handover);
    EXPECT_NE(handover->error, 0);
}

// A connection that ended while parked closes its socket; whatever socket gets the same
// descriptor number next must not receive its audio.
TEST(BroadcastRingDirectTest, EndedConnectionsSocketNumberIsNeverWrittenAgain) {
    auto ring = BroadcastRing::create();
    asio::io_context io;
    auto other = ring->subscribe(io.get_executor());  // keeps the ring sending
    int reused_number = -1;
    {
        SocketPair pair;
        reused_number = pair.fds[0];
        // Destruction runs in reverse order of declaration, so this io_context goes before the
        // socket pair and takes the parked coroutine with it while the descriptor is still open.
        asio::io_context connection_io;
        auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(connection_io.get_executor()));
        asio::co_spawn(connection_io, [rx, fd = pair.fds[0]]() -> asio::awaitable<void> { co_await rx->park(fd); },
                       asio::detached);
        connection_io.poll();
        // Leaves the parked coroutine as the receiver's last owner, so that destroying its frame
        // is what unsubscribes.
        rx.reset();
    }  // the parked task's frame ends with its io_context, then the sockets close

    SocketPair next;
    // POSIX gives out the lowest free descriptor number, so the new pair should take over the old
    // one. Without that reuse the reads below would prove nothing.
    ASSERT_TRUE(next.fds[0] == reused_number || next.fds[1] == reused_number);
    ring->send(numbered(7));
    ::fcntl(next.fds[0], F_SETFL, O_NONBLOCK);
    ::fcntl(next.fds[1], F_SETFL, O_NONBLOCK);
    std::uint8_t byte = 0;
    // A non-blocking read of an empty socket returns -1, while a stray byte would make it return
    // 1.
    EXPECT_LT(::read(next.fds[0], &byte, 1), 0);
    EXPECT_LT(::read(next.fds[1], &byte, 1), 0);
}

// Connections come and go while a source sends without pause, each ending as a stream
// does when its client goes: none of their socket numbers, reused at once by new sockets,
// ever receives a byte meant for an ended connection.
TEST(BroadcastRingDirectTest, ConnectionsEndingDuringSendsLeaveNoWriterBehind) {
    auto ring = BroadcastRing::create();
    asio::thread_pool pool(1);
    auto keeper = ring->subscribe(pool.get_executor());  // keeps the ring sending throughout
    std::atomic<bool> stop = false;
    std::thread source([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) ring->send(numbered(i));
    });
    for (int round = 0; round < 200; ++round) {
        {
            SocketPair pair;
            std::promise<void> ended;
            auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(pool.get_executor()));
            // The coroutine owns the receiver alone and decides when it is unsubscribed. The
            // promise is borrowed from this round's stack, which stays valid because the round
            // waits for it.
            asio::co_spawn(pool, [rx = std::move(rx), fd = pair.fds[0], &ended]() mutable -> asio::awaitable<void> {
                // Nobody reads the client's end, so the socket may fill and hand over many times
                // before the shutdown. Handed-over chunks are dropped here, since only the way a
                // connection ends matters.
                for (bool open = true; open;) {
                    const Handover handover = co_await rx->park(fd);
                    open = handover.error == 0;
                    // A receiver with unread chunks does not park, so the backlog is emptied
                    // before the next try.
                    while (open && rx->try_receive()) {
                    }
                }
                rx.reset();  // unsubscribed before the socket closes, as a stream's end does
                ended.set_value();
            }, asio::detached);
            // The wait grows from 100 to 1095 microseconds over the rounds, so that the shutdown
            // meets the sends at varying moments.
            std::this_thread::sleep_for(std::chrono::microseconds(100 + 5 * round));
            ::shutdown(pair.fds[1], SHUT_RDWR);  // the client goes
            // The pair must not close before the receiver is gone, or its number could be reused
            // while the ring may still write to it.
            ended.get_future().wait();
        }
        SocketPair next;
        ::fcntl(next.fds[0], F_SETFL, O_NONBLOCK);
        ::fcntl(next.fds[1], F_SETFL, O_NONBLOCK);
        // Gives the source time to send more chunks, so that a leftover writer would show itself.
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

// Two sources (audio and test tone) send at once; a receiver that parks, finishes
// handovers and catches up like the WebSocket stream must still see every chunk once,
// each source's in order.
TEST(BroadcastRingDirectTest, ConcurrentSendsNeverSkipOrRepeatAChunk) {
    // Both senders together make 600 chunks, which fit in the ring of 1024 even if the receiver
    // takes none of them.
    constexpr std::uint32_t kPerSender = 300;
    auto ring = BroadcastRing::create(1024);  // deep enough that the receiver never lags
    SocketPair pair;
    asio::thread_pool pool(2);
    auto rx = std::make_shared<BroadcastReceiver>(ring->subscribe(pool.get_executor()));
    const int fd = pair.fds[0];
    asio::co_spawn(pool, [rx, fd]() -> asio::awaitable<void> {
        // Rebuilds the same frame that the ring writes and sends it from `skip` on. The count
        // includes the header: after 1000 written bytes, the 4 header bytes and the first 996
        // bytes of the chunk are left out.
        const auto write_frame = [fd](const ChunkPtr& chunk, std::size_t skip) {
            std::uint8_t frame[kFrameBytes];
            std::uint8_t header[10];
            binary_frame_header(chunk->size(), header);
            std::memcpy(frame, header, 4);
            std::memcpy(frame + 4, chunk->data(), chunk->size());
            for (std::size_t done = skip; done < sizeof frame;) {
                const ssize_t n = ::write(fd, frame + done, sizeof frame - done);
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        };
        for (;;) {
            Handover handover = co_await rx->park(fd);
            if (handover.error != 0) co_return;
            // The rest of a broken-off frame must go out before any other chunk, or the next
            // header would land in the middle of its data.
            if (handover.chunk && !write_frame(handover.chunk, handover.written)) co_return;
            while (auto item = rx->try_receive()) {
                // A lag report also ends the coroutine. The reader then runs into its timeout and
                // the count check fails.
                if (!std::holds_alternative<ChunkPtr>(*item) || !write_frame(std::get<ChunkPtr>(*item), 0)) co_return;
            }
        }
    }, asio::detached);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // parked

    const timeval patience{5, 0};  // a skipped chunk must fail the test, not hang it
    ::setsockopt(pair.fds[1], SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::vector<std::uint32_t> received;
    // Reads while the senders run, because the coroutine's blocking writes can only go on if the
    // socket is drained.
    std::thread reader([&] { received = read_frames(pair.fds[1], 2 * kPerSender); });
    std::thread audio([&] {
        for (std::uint32_t i = 0; i < kPerSender; ++i) ring->send(numbered(i));
    });
    std::thread tone([&] {
        // The offset keeps these numbers apart from the other sender's 0 to 299, so that each
        // frame shows where it came from.
        for (std::uint32_t i = 0; i < kPerSender; ++i) ring->send(numbered(100000 + i));
    });
    audio.join();
    tone.join();
    reader.join();
    pool.stop();
    pool.join();

    ASSERT_EQ(received.size(), 2 * kPerSender);
    std::vector<std::uint32_t> audio_seen, tone_seen;
    // Splitting keeps the order of arrival within each source. How the two interleave is left
    // open, as it depends on thread timing.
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
