// Soak: runs the server under test for a long time under steady load on 127.0.0.1 and
// prints, every minute and at the end, its memory, descriptors, CPU and what the
// healthy clients missed. One thread, epoll.
//
//   loudnest_soak --port P [--minutes 60] [--clients 200] [--churn 20] [--stalled 5]
//                 [--stall-seconds 20] [--tone-seconds 10] -- server args...
//
// Beside the healthy clients: `--churn` connections a second that handshake, read a few
// chunks or none and go (clean closes, plain closes and resets), `--stalled` readers that
// stop reading and must be dropped, and the test tone switched every `--tone-seconds`.
// The server's stdin gets one stamped chunk every 20 ms; tone chunks carry no stamp.
#include "bench_options.hpp"
#include "figures.hpp"
#include "frame_reader.hpp"
#include "proc_cpu.hpp"
#include "server_process.hpp"
#include "wire.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using fanout::monotonic_ns;

constexpr std::uint64_t kSecond = 1'000'000'000;
// Stands for "no stamped chunk yet" in `next_seq`. Real sequence numbers count up from 0, so the
// largest 64-bit value cannot be mistaken for one.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
constexpr std::size_t kFormatBytes = 82;
// A WebSocket payload over 125 bytes and up to 65535 takes two more length bytes, so a chunk's
// header is 4 bytes. The format message, at 82 bytes, has a header of 2, which is why
// `start_churn` adds 2 for it and 4 for each chunk.
constexpr std::size_t kChunkFrameBytes = fanout::CHUNK_BYTES + 4;  // 126-form header
// Counted from `open` and covers a churn connection's whole life, connect and handshake included.
// Past it the connection counts as failed and is reset.
constexpr std::uint64_t kChurnLimitNs = 5 * kSecond;
// For healthy and stalled connections only, counted from `open` until the handshake is done.
constexpr std::uint64_t kHandshakeLimitNs = 10 * kSecond;
// A stalled reader reads again after its stall; a dropped one then reaches its end
// within what the socket buffers held, a live one streams on.
constexpr std::uint64_t kStalledDrainLimitNs = 10 * kSecond;
// Spacing of the RSS points behind the slope. A 60-minute run has a 5-minute warm-up, which leaves
// 55 minutes and so about 330 points.
constexpr std::uint64_t kSampleEveryNs = 10 * kSecond;
constexpr std::uint64_t kReportEveryNs = 60 * kSecond;

struct Options {
    double minutes = 60;
    std::size_t clients = 200;
    double churn = 20;
    std::size_t stalled = 5;
    double stall_seconds = 20;
    double tone_seconds = 10;
    int port = 0;
    std::vector<char*> server;
};

// Each option is bound by reference to a field of `o`, so parsing fills `o` in place and the
// fields' initial values serve as the defaults. Any mistake ends the program with the usage text,
// so whatever is returned has passed the checks below.
Options parse(int argc, char** argv) {
    Options o;
    bench::Options options(
        "loudnest_soak --port P [--minutes 60] [--clients 200] [--churn 20] [--stalled 5] "
        "[--stall-seconds 20] [--tone-seconds 10] -- server args...");
    options.value("--minutes", o.minutes)
        .value("--clients", o.clients)
        .value("--churn", o.churn)
        .value("--stalled", o.stalled)
        .value("--stall-seconds", o.stall_seconds)
        .value("--tone-seconds", o.tone_seconds)
        .value("--port", o.port);
    // Must come after every option is registered, since a word not registered yet would be
    // refused. The returned pointers point into `argv` and end with a null pointer.
    o.server = options.parse_with_command(argc, argv);
    // A churn of 0 is allowed because the loaded stage divides by it only when it is above 0. The
    // tone period must be positive, or the next switch would never move ahead of the clock.
    if (o.minutes <= 0 || o.port <= 0 || o.churn < 0 || o.stall_seconds <= 0 || o.tone_seconds <= 0)
        options.fail("--minutes, --port, --stall-seconds and --tone-seconds must be positive, --churn not negative");
    return o;
}

// The kind decides what the server's closing of a connection means: a drop for a healthy client, a
// failure for a churn connection that still waited for bytes, and the wanted outcome for a stalled
// reader.
enum class Kind : std::uint8_t { Healthy, Churn, Stalled };
// A connection moves through these in order. Only stalled readers reach Draining, when
// `housekeeping` finds their stall over.
enum class Phase : std::uint8_t { Connecting, Handshake, Open, Draining };
// How a churn connection leaves.
enum class Leave : std::uint8_t { BeforeReply, CloseFrame, Fin, Reset };

// One slot of `conns_`. Slots are reused: an `fd` of -1 marks a free one, and everything but
// `generation` is reset when the slot is opened again.
struct Conn {
    int fd = -1;
    // Goes up by one each time the slot is opened. It is part of the epoll tag, so an event meant
    // for the slot's earlier connection can be told apart.
    std::uint32_t generation = 0;
    Kind kind = Kind::Healthy;
    Phase phase = Phase::Connecting;
    std::string key;
    // Reply bytes gathered until the blank line that ends the headers, as the reply may come in
    // several reads.
    std::string head;
    std::uint64_t started = 0;
    fanout::FrameReader frames;
    bool format_seen = false;
    std::uint64_t next_seq = kNone;  // healthy: the stamped chunk expected next
    Leave leave = Leave::Fin;  // churn
    std::size_t bytes_wanted = 0;  // churn: leave after this much of the stream
    std::size_t bytes_got = 0;
    std::uint64_t stall_ends = 0;  // stalled: when it reads again
    std::uint64_t drain_started = 0;
};

// What happened since the start, and since the last report.
struct Tally {
    // Summed over the healthy clients: one chunk that three of them miss counts as 3.
    std::uint64_t missing = 0;
    // Also counts healthy clients that failed to connect or to finish the handshake, not only
    // those cut off while streaming.
    std::uint64_t healthy_drops = 0;
    std::uint64_t tone_chunks = 0;
    // Counts faults rather than frames: a frame that is both unexpected and of the wrong size adds
    // 2.
    std::uint64_t bad_messages = 0;
    std::uint64_t out_of_order = 0;
    std::uint64_t churn_opened = 0;
    // Connections that left by their own plan, including those that leave before the reply.
    std::uint64_t churn_closed = 0;
    std::uint64_t churn_failed = 0;  // refused, reset before the reply, or timed out
    std::uint64_t stalled_dropped = 0;
    std::uint64_t stalled_kept = 0;  // still streaming after the stall: never dropped
    std::uint64_t tone_switches = 0;
    std::uint64_t tone_failures = 0;
    // Chunks that could not be written whole to the server's stdin at once, whether cut short or
    // queued behind earlier bytes.
    std::uint64_t feeder_stalls = 0;
};

// The three highest 64-bit values mark the descriptors that are not connections. A connection's
// tag holds its generation in the upper half and its slot in the lower, so it stays far below them
// unless a generation reaches its 32-bit limit.
constexpr std::uint64_t kTimerTag = ~0ull;
constexpr std::uint64_t kInputTag = ~0ull - 1;
constexpr std::uint64_t kOutputTag = ~0ull - 2;

// Single-threaded driver of the whole soak. `run` waits on one epoll set, hands events to the
// feeder and the connection handlers, then does the timed work of the current stage. Handlers only
// change `conns_`, the tally and the histograms; `report` and `verdicts` turn those into text.
// With no second thread there are no locks, but whatever blocks a handler holds up the feeder and
// every client.
class Soak {
public:
    // Sets everything up but starts no load: the timer stays unarmed and no connection is opened
    // until `run`. The options are kept by reference and must outlive this object.
    Soak(const Options& o, fanout::ServerProcess server, std::string token)
        : o_(o), server_(server), token_(std::move(token)), random_(std::random_device{}()) {
        duration_ns_ = static_cast<std::uint64_t>(o_.minutes * 60e9);
        // Warm-up: a tenth of the run, at most five minutes.
        warmup_ns_ = std::min<std::uint64_t>(duration_ns_ / 10, 300 * kSecond);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        // Non-blocking, so that a server that is slow to read its stdin makes `write` return early
        // instead of halting the loop and all clients with it.
        fcntl(server_.input, F_SETFL, fcntl(server_.input, F_GETFL) | O_NONBLOCK);
        fcntl(server_.output, F_SETFL, fcntl(server_.output, F_GETFL) | O_NONBLOCK);
        watch(timer_, EPOLLIN, kTimerTag);
        watch(server_.output, EPOLLIN, kOutputTag);
        // Registered with no events. epoll is level-triggered here, so asking for EPOLLOUT while
        // there is nothing to write would wake the loop without pause; `feed_one` asks for it when
        // bytes are left over.
        watch(server_.input, 0, kInputTag);
        chunk_.assign(fanout::CHUNK_BYTES, 0);
        address_.sin_family = AF_INET;
        address_.sin_port = htons(static_cast<std::uint16_t>(o_.port));
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    ~Soak() {
        for (auto& c : conns_) {
            if (c.fd >= 0) close(c.fd);
        }
    }

    bool run();
    // The process id in it is -1 once the server was found to have exited, which tells the caller
    // that there is nothing left to stop.
    const fanout::ServerProcess& server() const { return server_; }

private:
    // --- plumbing ---

    void watch(int fd, std::uint32_t events, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = tag;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    // Replaces the descriptor's event mask and its tag together, so the tag has to be given again
    // even when only the events change.
    void rewatch(int fd, std::uint32_t events, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = tag;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }

    // Generation 3 in slot 5 gives 0x0000000300000005. `run` takes it apart again and skips the
    // event when the generation no longer matches the slot.
    std::uint64_t tag(std::size_t index) const { return (std::uint64_t{conns_[index].generation} << 32) | index; }

    bool server_alive() {
        // With WNOHANG this returns 0 while the child runs and its process id once it has ended,
        // which also reaps it. The id may then belong to another process, so it is overwritten
        // with -1 below.
        if (waitpid(server_.pid, nullptr, WNOHANG) != server_.pid) return true;
        std::fprintf(stderr, "loudnest_soak: the server exited during the run\n");
        server_.pid = -1;
        return false;
    }

    // --- feeder: one stamped chunk every 20 ms on the server's stdin ---

    void on_tick() {
        std::uint64_t expirations = 0;
        // Reading the timer yields the number of periods since the last read and makes it unready
        // again. It comes before the `feeding_` check because an unread timer would wake the loop
        // at once every time, even after feeding has stopped.
        if (read(timer_, &expirations, sizeof expirations) != sizeof expirations) return;
        if (!feeding_) return;
        // Makes up for lost ticks: after a turn that took 60 ms the count is 3 and three chunks go
        // out, so the average rate holds.
        for (std::uint64_t i = 0; i < expirations; ++i) feed_one();
    }

    void feed_one() {
        // The stamp is taken when the chunk is due, not when its bytes leave, so time spent
        // waiting in `pending_input_` shows up in the latency. The number is used up either way,
        // which keeps the sequence free of gaps on the sending side.
        const fanout::Stamp stamp{fanout::STAMP_MAGIC, seq_++, monotonic_ns()};
        std::memcpy(chunk_.data(), &stamp, sizeof stamp);
        const char* bytes = reinterpret_cast<const char*>(chunk_.data());
        // Earlier bytes still wait, so this chunk must queue behind them. Writing it directly
        // could put it in the middle of a chunk that is only half sent.
        if (!pending_input_.empty()) {
            ++tally_.feeder_stalls;
            pending_input_.append(bytes, chunk_.size());
            return;
        }
        const ssize_t sent = write(server_.input, bytes, chunk_.size());
        const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
        if (done == chunk_.size()) return;
        // A full stdin (EAGAIN) counts as nothing written and is handled below. Any other error
        // means the server cannot be fed, and a run without a feed has nothing to measure.
        if (sent < 0 && errno != EAGAIN) {
            std::perror("loudnest_soak: write to the server's stdin");
            std::exit(1);
        }
        ++tally_.feeder_stalls;
        // Keeps the unsent tail: if 1000 bytes went out, the rest starts at byte 1000. EPOLLOUT
        // then calls `flush_input` once there is room.
        pending_input_.assign(bytes + done, chunk_.size() - done);
        rewatch(server_.input, EPOLLOUT, kInputTag);
    }

    void flush_input() {
        while (!pending_input_.empty()) {
            const ssize_t sent = write(server_.input, pending_input_.data(), pending_input_.size());
            // On EAGAIN the EPOLLOUT watch is still on, so the next event carries on from here.
            if (sent < 0) return;
            pending_input_.erase(0, static_cast<std::size_t>(sent));
        }
        rewatch(server_.input, 0, kInputTag);
    }

    void discard_output() {
        // The text itself is not used, but it has to be read: output that nobody takes can fill up
        // and block the server. The descriptor is non-blocking, so the loop ends when nothing is
        // left.
        char buffer[4096];
        while (read(server_.output, buffer, sizeof buffer) > 0) {}
    }

    // --- connections ---

    std::size_t open(Kind kind) {
        std::size_t index;
        // Takes the slot freed last, or adds one. Adding may move the whole vector, so a `Conn`
        // reference held across a call to `open` must not be used afterwards.
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = conns_.size();
            conns_.emplace_back();
        }
        Conn& c = conns_[index];
        // Carried over the reset of the slot, since starting again at 0 would let old events match
        // the new connection.
        const std::uint32_t generation = c.generation + 1;
        c = Conn{};
        c.generation = generation;
        c.kind = kind;
        c.started = monotonic_ns();
        unsigned char raw[16];
        for (auto& b : raw) b = static_cast<unsigned char>(random_());
        c.key = fanout::base64(raw, sizeof raw);
        c.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            std::perror("loudnest_soak: socket");
            std::exit(1);
        }
        if (kind == Kind::Stalled) {
            // A small window, so that the server's side fills up soon.
            const int size = 16 * 1024;
            // Set before `connect`, because the receive window's scaling is settled while the
            // connection is being made.
            setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        if (connect(c.fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 && errno != EINPROGRESS) {
            std::perror("loudnest_soak: connect");
            std::exit(1);
        }
        // EPOLLOUT reports the end of a non-blocking connect, whether it worked or not; `on_conn`
        // then asks the socket for the result.
        watch(c.fd, EPOLLOUT | EPOLLIN, tag(index));
        if (kind == Kind::Healthy) ++healthy_open_;
        if (kind == Kind::Stalled) ++stalled_open_;
        return index;
    }

    // The one place where a connection is closed, keeping the open counters and `free_` in step. A
    // second call for the same closed slot does nothing, so a slot cannot enter the free list
    // twice. With `reset` the peer gets a reset instead of an orderly close.
    void finish(std::size_t index, bool reset) {
        Conn& c = conns_[index];
        if (c.fd < 0) return;
        if (reset) {
            // Lingering switched on with a time of zero makes `close` drop unsent data and send a
            // reset.
            const linger hard{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        epoll_ctl(epoll_, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        c.fd = -1;
        if (c.kind == Kind::Healthy) --healthy_open_;
        if (c.kind == Kind::Stalled) --stalled_open_;
        free_.push_back(index);
    }

    void on_conn(std::size_t index, std::uint32_t events) {
        Conn& c = conns_[index];
        switch (c.phase) {
            case Phase::Connecting: {
                int error = 0;
                socklen_t size = sizeof error;
                // A non-blocking connect leaves its outcome in SO_ERROR; being writable alone does
                // not mean that it succeeded.
                getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) return failed(index, "connect");
                const std::string request =
                    "GET /ws?token=" + token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o_.port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + c.key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
                // The socket is fresh and its send buffer empty, so the short request is expected
                // to go in one call. A partial write counts as a failure rather than being
                // resumed.
                if (write(c.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
                    return failed(index, "request");
                // This way of leaving is dealt with here because `leave_churn` runs only once
                // stream bytes have come in.
                if (c.kind == Kind::Churn && c.leave == Leave::BeforeReply) {
                    ++tally_.churn_closed;
                    return finish(index, false);
                }
                c.phase = Phase::Handshake;
                // Drops EPOLLOUT, which would otherwise report the idle, writable socket on every
                // wait.
                rewatch(c.fd, EPOLLIN, tag(index));
                return;
            }
            case Phase::Handshake: return read_handshake(index);
            case Phase::Open:
                if (c.kind == Kind::Stalled) {
                    // Only the end of the connection is watched while it stalls: a reset.
                    if (events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) drained(index, true);
                    return;
                }
                return read_stream(index);
            case Phase::Draining: return read_stream(index);
        }
    }

    // Not a drop for lag: the connection never got going. A healthy client is replaced.
    void failed(std::size_t index, const char* what) {
        const Kind kind = conns_[index].kind;
        finish(index, false);
        if (kind == Kind::Healthy) {
            std::fprintf(stderr, "loudnest_soak: a healthy client failed at its %s\n", what);
            ++tally_.healthy_drops;
            // The replacement usually takes the very slot just freed, under a new generation.
            // During the ending no one is replaced, as a new client would never catch up with the
            // last chunk fed.
            if (!ending_) open(Kind::Healthy);
        } else if (kind == Kind::Churn) {
            ++tally_.churn_failed;
        } else {
            std::fprintf(stderr, "loudnest_soak: a stalled reader failed at its %s\n", what);
        }
    }

    // Does one read per event and gathers the reply in `head`. Being level-triggered, epoll
    // reports again if more is waiting. A reply that ends early, passes 8192 bytes without a blank
    // line, or lacks status 101 or the accept value matching `key` counts as a failure.
    void read_handshake(std::size_t index) {
        Conn& c = conns_[index];
        char buffer[4096];
        const ssize_t got = read(c.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN) return;
        if (got <= 0) return failed(index, "handshake");
        c.head.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = c.head.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (c.head.size() > 8192) failed(index, "handshake");
            return;
        }
        // Ends two bytes past the match, so the last header line keeps its own line break like the
        // others.
        const std::string_view head(c.head.data(), end + 2);
        if (head.rfind("HTTP/1.1 101", 0) != 0 ||
            fanout::header_value(head, "sec-websocket-accept") != fanout::websocket_accept(c.key)) {
            std::fprintf(stderr, "loudnest_soak: handshake refused: %.*s\n", static_cast<int>(head.find("\r\n")),
                         head.data());
            return failed(index, "handshake");
        }
        c.phase = Phase::Open;
        // Bytes behind the blank line already belong to the stream. They must be passed on, or the
        // frame reader would start in the middle of a frame.
        const std::string rest = c.head.substr(end + 4);
        c.head = std::string();
        if (c.kind == Kind::Stalled) {
            c.stall_ends = monotonic_ns() + static_cast<std::uint64_t>(o_.stall_seconds * 1e9);
            // Without EPOLLIN the unread data piles up in the socket, which is the stall itself.
            // The start of the stream held in `rest` is dropped, since a stalled reader's frames
            // are not examined.
            rewatch(c.fd, EPOLLRDHUP, tag(index));
            return;
        }
        received(index, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), monotonic_ns());
    }

    // Reads until the socket has nothing more. A read that does not fill the buffer ends the loop
    // without another call, and epoll reports whatever comes later. A return of 0, or an error
    // other than EAGAIN and EINTR, is taken as the server ending the connection.
    void read_stream(std::size_t index) {
        for (;;) {
            Conn& c = conns_[index];
            const ssize_t got = read(c.fd, buffer_.data(), buffer_.size());
            if (got > 0) {
                received(index, buffer_.data(), static_cast<std::size_t>(got), monotonic_ns());
                // `received` may have closed a churn connection that got all it wanted, so the
                // descriptor is checked before it is read again.
                if (conns_[index].fd < 0 || static_cast<std::size_t>(got) < buffer_.size()) return;
                continue;
            }
            if (got < 0 && errno == EAGAIN) return;
            if (got < 0 && errno == EINTR) continue;
            // The server ended the connection.
            if (c.kind == Kind::Healthy) {
                if (!ending_) {
                    std::fprintf(stderr, "loudnest_soak: the server dropped a healthy client\n");
                    ++tally_.healthy_drops;
                }
                finish(index, false);
                if (!ending_) open(Kind::Healthy);
            } else if (c.kind == Kind::Churn) {
                ++tally_.churn_failed;
                finish(index, false);
            } else {
                drained(index, true);
            }
            return;
        }
    }

    // The verdict on one stalled reader: `ended` tells whether the server closed the connection.
    // One still open after the drain limit counts as kept and is reset.
    void drained(std::size_t index, bool ended) {
        if (ended) {
            ++tally_.stalled_dropped;
            finish(index, false);
        } else {
            std::fprintf(stderr, "loudnest_soak: a stalled reader was never dropped\n");
            ++tally_.stalled_kept;
            finish(index, true);
        }
    }

    void received(std::size_t index, const std::uint8_t* data, std::size_t size, std::uint64_t now) {
        Conn& c = conns_[index];
        if (c.kind == Kind::Churn) {
            c.bytes_got += size;
            // Churn bytes are counted, not parsed. One read may go past the wanted amount, hence
            // the comparison with at least.
            if (c.bytes_got >= c.bytes_wanted) leave_churn(index);
            return;
        }
        if (c.kind == Kind::Stalled) return;  // draining: only its end matters
        c.frames.consume(data, size, [&](const fanout::FrameReader& frame) { on_message(c, frame, now); });
    }

    // A valid stream is one text message of the format's size followed by binary messages of one
    // chunk each. Sequence and latency are judged on stamped chunks only; other message types pass
    // without a check of their size.
    void on_message(Conn& c, const fanout::FrameReader& frame, std::uint64_t now) {
        if (frame.unexpected) ++tally_.bad_messages;
        if (frame.opcode == 0x1) {
            if (c.format_seen || frame.payload_size != kFormatBytes) ++tally_.bad_messages;
            c.format_seen = true;
            return;
        }
        if (frame.opcode != 0x2) return;
        if (!c.format_seen || frame.payload_size != fanout::CHUNK_BYTES) {
            ++tally_.bad_messages;
            return;
        }
        const fanout::Stamp stamp = frame.stamp();
        if (stamp.magic != fanout::STAMP_MAGIC) {
            ++tally_.tone_chunks;  // the test tone: not from stdin, not counted
            return;
        }
        // With 7 expected and 5 received, the chunk counts as out of order and 7 stays expected,
        // so `missing` is not lowered for a chunk that comes late.
        if (c.next_seq != kNone && stamp.seq < c.next_seq) {
            ++tally_.out_of_order;
            return;
        }
        // With 5 expected and 8 received, 5, 6 and 7 are missing: 3 are added and 9 is expected
        // next. The first stamped chunk only sets the starting point, so chunks fed before a
        // client joined are not held against it.
        if (c.next_seq != kNone) tally_.missing += stamp.seq - c.next_seq;
        c.next_seq = stamp.seq + 1;
        // Both times come from the monotonic clock of this one process, so they can be subtracted
        // directly.
        const std::uint64_t us = (now - stamp.sent_ns) / 1000;
        minute_latency_.add(us);
        run_latency_.add(us);
    }

    // --- the churn and the stalled readers ---

    void start_churn() {
        const std::size_t index = open(Kind::Churn);
        Conn& c = conns_[index];
        ++tally_.churn_opened;
        // The range has to match the number of ways in `Leave`, as the random number is cast
        // straight to it.
        c.leave = static_cast<Leave>(random_() % 4);
        const std::size_t chunks = random_() % 4;  // 0 to 3
        // Zero chunks gives 2 + 82 = 84 bytes, which is the format message alone.
        c.bytes_wanted = 2 + kFormatBytes + chunks * kChunkFrameBytes;
    }

    void leave_churn(std::size_t index) {
        Conn& c = conns_[index];
        ++tally_.churn_closed;
        if (c.leave == Leave::CloseFrame) {
            // A masked close frame, status 1000.
            const std::uint8_t frame[] = {0x88, 0x82, 0x11, 0x22, 0x33, 0x44, 0x03 ^ 0x11, 0xe8 ^ 0x22};
            if (write(c.fd, frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) {
                // The server may be gone from this socket already; the close still goes out.
            }
        }
        // The close-frame and plain ways both end in an ordinary close; only Reset asks for a hard
        // one.
        finish(index, c.leave == Leave::Reset);
    }

    // Applies the time limits, which no socket event would announce. It runs on every turn of the
    // loop, so it lags a limit by little more than the 20 ms wait.
    void housekeeping(std::uint64_t now) {
        for (std::size_t i = 0; i < conns_.size(); ++i) {
            Conn& c = conns_[i];
            if (c.fd < 0) continue;
            const bool handshaking = c.phase == Phase::Connecting || c.phase == Phase::Handshake;
            if (c.kind == Kind::Churn && now - c.started > kChurnLimitNs) {
                ++tally_.churn_failed;
                finish(i, true);
            } else if (c.kind != Kind::Churn && handshaking && now - c.started > kHandshakeLimitNs) {
                failed(i, "handshake (timed out)");  // may grow conns_: c is stale from here
            } else if (c.kind == Kind::Stalled && c.phase == Phase::Open && now >= c.stall_ends) {
                c.phase = Phase::Draining;
                c.drain_started = now;
                rewatch(c.fd, EPOLLIN | EPOLLRDHUP, tag(i));
                // Reads at once instead of waiting for an event. If the server has already closed
                // the connection, the end may be found right here and the slot freed.
                read_stream(i);
            } else if (c.kind == Kind::Stalled && c.phase == Phase::Draining &&
                       now - c.drain_started > kStalledDrainLimitNs) {
                drained(i, false);
            }
        }
    }

    // Switching the tone is one short blocking request.
    void switch_tone() {
        tone_on_ = !tone_on_;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Two seconds for each blocking send or receive, so an unresponsive server cannot hold the
        // loop for good. The feeder stands still meanwhile and makes up the missed ticks
        // afterwards.
        const timeval limit{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        bool ok = false;
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0) {
            const std::string request =
                std::string("POST /test-tone/") + (tone_on_ ? "on" : "off") +
                " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            // Zero-filled, and read one byte short of its size, so the text always ends in a null.
            // The reply has to be longer than the 12 characters of "HTTP/1.1 303" that are
            // compared.
            char reply[64] = {};
            if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size()) &&
                read(fd, reply, sizeof reply - 1) > 12)
                ok = std::string_view(reply).rfind("HTTP/1.1 303", 0) == 0;
        }
        close(fd);
        ok ? ++tally_.tone_switches : ++tally_.tone_failures;
    }

    // --- figures ---

    struct Sample {
        // A snapshot of the running totals. Figures for a stretch of time come from subtracting
        // two of them, so the totals themselves are never reset.
        std::uint64_t at = 0;
        std::uint64_t server_cpu_ns = 0;
        double self_cpu = 0;
        Tally tally;
    };

    Sample sample(std::uint64_t now) const {
        return {now, bench::task_cpu_ns(server_.pid), bench::self_cpu_seconds(), tally_};
    }

    double rss_slope_mb_per_hour() const { return soak::slope(rss_points_); }  // x in hours

    void report(std::uint64_t now, bool final);
    void verdicts();

    const Options& o_;
    fanout::ServerProcess server_;
    std::string token_;
    std::mt19937_64 random_;
    sockaddr_in address_{};
    int epoll_ = -1;
    int timer_ = -1;
    std::vector<Conn> conns_;
    std::vector<std::size_t> free_;
    std::vector<std::uint8_t> chunk_;
    // Bytes of stamped chunks the server has not taken yet, in order. While it holds any, its
    // descriptor is watched for EPOLLOUT.
    std::string pending_input_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);
    // The number the next chunk will get, and so also how many were made. A client whose
    // `next_seq` equals it has received the last one.
    std::uint64_t seq_ = 0;
    bool feeding_ = true;
    bool ending_ = false;
    bool tone_on_ = false;
    std::size_t healthy_open_ = 0;
    std::size_t stalled_open_ = 0;

    std::uint64_t duration_ns_ = 0;
    std::uint64_t warmup_ns_ = 0;
    std::uint64_t started_ = 0;  // when the load began
    std::size_t baseline_fds_ = 0;
    std::size_t final_fds_ = 0;
    Tally tally_;
    Sample start_;  // when the load began
    Sample last_report_;
    // Holds the deliveries since the last report and is cleared by each one, while `run_latency_`
    // gathers those of the whole run.
    soak::LatencyHistogram minute_latency_;
    soak::LatencyHistogram run_latency_;
    std::vector<std::pair<double, double>> rss_points_;  // after the warm-up: hours, MB
    std::vector<double> minute_p99_;  // of the minutes after the warm-up
    double minute_p99_first_ = 0;
};

// Takes the load through its stages: connect the healthy clients, run the full load, let the
// clients catch up, then print the figures. Returns false when epoll fails or the server exits;
// true only means that the run reached its end, whatever the verdicts say.
bool Soak::run() {
    itimerspec period{};
    period.it_interval.tv_nsec = static_cast<long>(fanout::CHUNK_NS);
    // The first expiry has to be set as well, since a zero there leaves the timer disarmed. The
    // feed starts before the clients connect because the first stage waits until each has received
    // a stamped chunk.
    period.it_value.tv_nsec = static_cast<long>(fanout::CHUNK_NS);
    timerfd_settime(timer_, 0, &period, nullptr);

    for (std::size_t i = 0; i < o_.clients; ++i) open(Kind::Healthy);

    enum class Stage { Connecting, Loaded, Ending, Done } stage = Stage::Connecting;
    const std::uint64_t connect_deadline = monotonic_ns() + 60 * kSecond;
    std::uint64_t next_churn = 0, next_tone = 0, next_sample = 0, next_report = 0, next_liveness = 0;
    std::uint64_t end_deadline = 0;
    std::vector<epoll_event> events(1024);
    while (stage != Stage::Done) {
        // The 20 ms limit keeps the timed work below going even when no descriptor has anything to
        // report.
        const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 20);
        if (n < 0 && errno != EINTR) {
            std::perror("loudnest_soak: epoll_wait");
            return false;
        }
        // The feeder first, so that reading many sockets does not delay its pace.
        for (int i = 0; i < n; ++i) {
            if (events[static_cast<std::size_t>(i)].data.u64 == kTimerTag) on_tick();
        }
        for (int i = 0; i < n; ++i) {
            const epoll_event& e = events[static_cast<std::size_t>(i)];
            if (e.data.u64 == kTimerTag) continue;
            if (e.data.u64 == kInputTag) flush_input();
            else if (e.data.u64 == kOutputTag) discard_output();
            else {
                const std::size_t index = e.data.u64 & 0xffffffffu;
                // An event for a connection closed earlier in this batch, or its slot's successor.
                if (index >= conns_.size() || conns_[index].fd < 0 || (e.data.u64 >> 32) != conns_[index].generation)
                    continue;
                on_conn(index, e.events);
            }
        }
        // Taken after the events are handled, so no connection started later than this. The ages
        // in `housekeeping` are unsigned differences and would wrap to huge values otherwise.
        const std::uint64_t now = monotonic_ns();
        housekeeping(now);
        if (now >= next_liveness) {
            if (!server_alive()) return false;
            next_liveness = now + kSecond / 2;
        }

        switch (stage) {
            case Stage::Connecting: {
                std::size_t fed = 0;
                for (const auto& c : conns_) fed += c.fd >= 0 && c.kind == Kind::Healthy && c.next_seq != kNone;
                // Goes on once every healthy client has received a stamped chunk, or after 60
                // seconds with however many have.
                if (fed < o_.clients && now < connect_deadline) break;
                // The baseline: the healthy clients connected, nothing else yet.
                baseline_fds_ = fanout::open_descriptors(server_.pid);
                started_ = now;
                std::printf("# %zu healthy clients streaming; baseline %zu descriptors, RSS %.1f MB; warm-up %.0f s\n",
                            fed, baseline_fds_, fanout::status_mb(server_.pid, "VmRSS"),
                            static_cast<double>(warmup_ns_) / 1e9);
                std::fflush(stdout);
                // Starts the measured stretch: CPU and tally figures count from here, and the
                // minute's latencies are cleared so that the first report leaves out the
                // connecting stage.
                last_report_ = start_ = sample(now);
                minute_latency_.clear();
                next_churn = next_sample = now;
                next_tone = now + static_cast<std::uint64_t>(o_.tone_seconds * 1e9);
                next_report = now + kReportEveryNs;
                stage = Stage::Loaded;
                break;
            }
            case Stage::Loaded: {
                if (o_.churn > 0) {
                    const auto every = static_cast<std::uint64_t>(1e9 / o_.churn);
                    // At 20 a second one is due every 50 ms. Steps follow the plan and not the
                    // clock, so a late turn opens all that are overdue and the rate holds.
                    for (; next_churn <= now; next_churn += every) start_churn();
                }
                while (stalled_open_ < o_.stalled) open(Kind::Stalled);
                if (now >= next_tone) {
                    switch_tone();
                    next_tone += static_cast<std::uint64_t>(o_.tone_seconds * 1e9);
                }
                if (now >= next_sample) {
                    if (now - started_ >= warmup_ns_)
                        rss_points_.emplace_back(static_cast<double>(now - started_) / 3600e9,
                                                 fanout::status_mb(server_.pid, "VmRSS"));
                    next_sample += kSampleEveryNs;
                }
                if (now >= next_report) {
                    report(now, false);
                    next_report += kReportEveryNs;
                }
                if (now - started_ >= duration_ns_) {
                    // Stop the load; the healthy clients take what was fed, then the figures.
                    feeding_ = false;
                    // Set before anything is closed, so that from here on a lost healthy client is
                    // neither replaced nor, if the server closes its stream, counted as a drop.
                    ending_ = true;
                    for (std::size_t i = 0; i < conns_.size(); ++i) {
                        if (conns_[i].fd >= 0 && conns_[i].kind != Kind::Healthy) finish(i, false);
                    }
                    if (tone_on_) switch_tone();
                    end_deadline = now + 10 * kSecond;
                    stage = Stage::Ending;
                }
                break;
            }
            case Stage::Ending: {
                // All is delivered when no bytes wait for stdin and each open healthy client
                // expects exactly the next number to be made.
                bool delivered = pending_input_.empty();
                for (const auto& c : conns_) {
                    if (c.fd >= 0 && c.kind == Kind::Healthy && c.next_seq != seq_) delivered = false;
                }
                final_fds_ = fanout::open_descriptors(server_.pid);
                // Closed connections take a moment to leave the server.
                if ((delivered && final_fds_ <= baseline_fds_) || now >= end_deadline) {
                    for (const auto& c : conns_) {
                        // Chunks at the very end leave no later one to reveal the gap. With 500
                        // made and 498 expected next, 498 and 499 are added as missing.
                        if (c.fd >= 0 && c.kind == Kind::Healthy && c.next_seq != kNone && c.next_seq < seq_)
                            tally_.missing += seq_ - c.next_seq;  // never delivered
                    }
                    report(now, true);
                    verdicts();
                    stage = Stage::Done;
                }
                break;
            }
            case Stage::Done: break;
        }
    }
    return true;
}

// Prints one line for the stretch since the last report, with some totals for the whole run, then
// begins a new stretch.
void Soak::report(std::uint64_t now, bool final) {
    const Sample s = sample(now);
    const double wall = static_cast<double>(now - last_report_.at) / 1e9;
    const auto elapsed = static_cast<unsigned long long>((now - started_) / kSecond);
    // Percent of one core: 3 s of CPU time in a 60 s stretch gives 5%. A server busy on several
    // threads can go past 100%.
    const double cpu =
        wall > 0 ? 100.0 * static_cast<double>(s.server_cpu_ns - last_report_.server_cpu_ns) / 1e9 / wall : 0;
    const double self = wall > 0 ? 100.0 * (s.self_cpu - last_report_.self_cpu) / wall : 0;
    const double p99 = minute_latency_.percentile_ms(0.99);
    // A minute counts only if it began after the warm-up: with a 5-minute warm-up, the sixth
    // report is the first to be kept. The final stretch is left out, as it is not a full minute
    // under load.
    if (!final && last_report_.at - started_ >= warmup_ns_ && minute_latency_.total() > 0) minute_p99_.push_back(p99);
    const Tally& t = s.tally;
    const Tally& before = last_report_.tally;
    std::printf(
        "%s %3llu:%02llu  RSS %.2f MB slope %+.3f MB/h (%zu samples)  fds %zu (baseline %zu)  "
        "missing %llu (+%llu)  p50/p99 %.2f/%.2f ms (all %.2f/%.2f)  CPU %.1f%% (soak %.1f%%)  "
        "healthy %zu drops %llu  churn +%llu failed %llu  stalled dropped +%llu kept %llu  "
        "tone switches %llu failed %llu chunks %llu  feeder stalls %llu  bad %llu\n",
        final ? "END " : "MIN ", elapsed / 60, elapsed % 60, fanout::status_mb(server_.pid, "VmRSS"),
        rss_slope_mb_per_hour(), rss_points_.size(), fanout::open_descriptors(server_.pid), baseline_fds_,
        static_cast<unsigned long long>(t.missing), static_cast<unsigned long long>(t.missing - before.missing),
        minute_latency_.percentile_ms(0.5), p99, run_latency_.percentile_ms(0.5), run_latency_.percentile_ms(0.99), cpu,
        self, healthy_open_, static_cast<unsigned long long>(t.healthy_drops),
        static_cast<unsigned long long>(t.churn_closed - before.churn_closed),
        static_cast<unsigned long long>(t.churn_failed),
        static_cast<unsigned long long>(t.stalled_dropped - before.stalled_dropped),
        static_cast<unsigned long long>(t.stalled_kept), static_cast<unsigned long long>(t.tone_switches),
        static_cast<unsigned long long>(t.tone_failures), static_cast<unsigned long long>(t.tone_chunks),
        static_cast<unsigned long long>(t.feeder_stalls), static_cast<unsigned long long>(t.bad_messages));
    std::fflush(stdout);
    // Has to come after the printing, because `before` refers to the tally inside `last_report_`.
    last_report_ = s;
    minute_latency_.clear();
}

// Prints each goal as met or missed. It relies on the ending stage having set `final_fds_` and
// added the undelivered chunks, and it does not affect the exit status.
void Soak::verdicts() {
    const auto goal = [](bool ok, const std::string& text) {
        std::printf("%-6s %s\n", ok ? "met" : "MISSED", text.c_str());
    };
    const Sample end = sample(monotonic_ns());
    const double wall = static_cast<double>(end.at - start_.at) / 1e9;
    std::printf("server CPU over the run: %.1f%% of one core (the soak itself %.1f%%); peak RSS %.2f MB\n",
                100.0 * static_cast<double>(end.server_cpu_ns - start_.server_cpu_ns) / 1e9 / wall,
                100.0 * (end.self_cpu - start_.self_cpu) / wall, fanout::status_mb(server_.pid, "VmHWM"));
    char text[256];
    const double rss_slope = rss_slope_mb_per_hour();
    std::snprintf(text, sizeof text, "RSS slope after the warm-up under 0.1 MB/hour (%+.3f MB/h over %zu samples)",
                  rss_slope, rss_points_.size());
    // Two samples are demanded because the slope of fewer is 0, which would pass without any
    // evidence.
    goal(rss_points_.size() >= 2 && rss_slope < 0.1, text);
    std::snprintf(text, sizeof text, "descriptors back to the baseline (%zu, baseline %zu)", final_fds_, baseline_fds_);
    goal(final_fds_ <= baseline_fds_, text);
    std::snprintf(
        text, sizeof text, "healthy clients: 0 missing chunks, 0 drops (%llu missing, %llu drops, %llu out of order)",
        static_cast<unsigned long long>(tally_.missing), static_cast<unsigned long long>(tally_.healthy_drops),
        static_cast<unsigned long long>(tally_.out_of_order));
    goal(tally_.missing == 0 && tally_.healthy_drops == 0 && tally_.out_of_order == 0, text);
    // Steady: no minute after the warm-up far above the typical one, and no rise from first to last.
    std::vector<double> p99s = minute_p99_;
    std::sort(p99s.begin(), p99s.end());
    // The upper middle for an even count: of four sorted values, the third.
    const double median = p99s.empty() ? 0 : p99s[p99s.size() / 2];
    const double worst = p99s.empty() ? 0 : p99s.back();
    const double first = minute_p99_.empty() ? 0 : minute_p99_.front();
    const double last = minute_p99_.empty() ? 0 : minute_p99_.back();
    std::snprintf(
        text, sizeof text,
        "p99 steady after the warm-up (minutes %zu, first %.2f ms, last %.2f ms, median %.2f ms, worst %.2f ms)",
        minute_p99_.size(), first, last, median, worst);
    // The fixed milliseconds keep small values from failing on noise. A first minute of 4 ms
    // allows a last one of up to 8 ms, and a median of 4 ms allows a worst of up to 13 ms.
    goal(!minute_p99_.empty() && last <= 1.5 * first + 2.0 && worst <= 2.0 * median + 5.0, text);
    std::snprintf(text, sizeof text, "stalled readers dropped (%llu dropped, %llu never dropped)",
                  static_cast<unsigned long long>(tally_.stalled_dropped),
                  static_cast<unsigned long long>(tally_.stalled_kept));
    goal(tally_.stalled_dropped > 0 && tally_.stalled_kept == 0, text);
    std::snprintf(
        text, sizeof text,
        "churn and tone went through (%llu churn connections, %llu failed; %llu tone switches, %llu failed, %llu tone chunks)",
        static_cast<unsigned long long>(tally_.churn_closed), static_cast<unsigned long long>(tally_.churn_failed),
        static_cast<unsigned long long>(tally_.tone_switches), static_cast<unsigned long long>(tally_.tone_failures),
        static_cast<unsigned long long>(tally_.tone_chunks));
    // Tone chunks are required only if a switch went through, so a run that ends before the first
    // one can still meet the goal.
    goal(tally_.churn_failed == 0 && tally_.tone_failures == 0 && (tally_.tone_switches < 1 || tally_.tone_chunks > 0),
         text);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // Writing to a connection the server has closed would otherwise kill the soak with a signal;
    // now the write fails and its caller handles that.
    std::signal(SIGPIPE, SIG_IGN);
    if (!fanout::raise_fd_limit(options.clients * 2 + 4096)) {
        std::perror("loudnest_soak: RLIMIT_NOFILE");
        return 1;
    }
    fanout::ServerProcess server = fanout::spawn(options.server);
    // An empty token means no client could open a stream, so the server is stopped and the soak
    // ends with status 1.
    const std::string token = fanout::wait_for_token(server);
    if (token.empty()) {
        fanout::stop_server(server);
        return 1;
    }
    Soak soak(options, server, token);
    const bool ok = soak.run();
    // Skipped when the run found the server gone, as its process id has been given up by then.
    if (soak.server().pid > 0) fanout::stop_server(soak.server());
    return ok ? 0 : 1;
}
