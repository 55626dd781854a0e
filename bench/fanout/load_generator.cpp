// Fan-out load generator: starts the server under test with a pipe on its stdin,
// feeds it one stamped 7680-byte chunk every 20 ms, holds N WebSocket clients on
// 127.0.0.1 and measures what each client receives. One thread, epoll.
//
//   fanout_load --clients N --port P [--seconds 20] [--warmup 2] [--label NAME] [--codec opus] -- server args...
//
// The server prints a line "Payload: ...token=TOKEN..." when ready and serves
// ws://127.0.0.1:P/ws?token=TOKEN: the format text message, then every chunk. With
// --codec opus the clients ask for the timed stream in Opus (&timing=1&codec=opus): the
// stamp does not survive encoding, so each packet is matched to the chunk fed by its
// sequence number, whose offset from the feeder's count the first packet's capture time gives.
#include "bench_options.hpp"
#include "frame_reader.hpp"
#include "proc_cpu.hpp"
#include "server_process.hpp"
#include "wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::self_cpu_seconds;
using bench::stat_cpu_ns;
using bench::task_cpu_ns;
using fanout::monotonic_ns;
using fanout::peak_rss_mb;
using fanout::ServerProcess;

// Marks a window slot whose chunk has not arrived. Measured latencies are capped one below it, so
// a very late chunk cannot pass for a missing one.
constexpr std::uint32_t kMissing = std::numeric_limits<std::uint32_t>::max();
// A slot is taken when a connect starts and given back when the handshake succeeds or fails, so a
// large client count comes in as a steady stream rather than one burst.
constexpr std::size_t kHandshakesInFlight = 64;
// After the last chunk is written, wait while chunks still arrive, up to a limit.
constexpr std::uint64_t kDrainQuietNs = 2'000'000'000;
// Each measured arrival restarts the quiet period above; this limit runs from the last chunk fed
// and is not extended, so a slow trickle cannot keep the run open.
constexpr std::uint64_t kDrainLimitNs = 60'000'000'000;
constexpr std::uint64_t kConnectLimitNs = 120'000'000'000;
constexpr std::uint64_t kHandshakeLimitNs = 10'000'000'000;
// The length of the PCM format message. With Opus the format text differs, so its length is not
// checked.
constexpr std::size_t kFormatBytes = 82;

struct Options {
    std::size_t clients = 10;
    int port = 0;
    double seconds = 20;
    double warmup = 2;
    std::string label = "server";
    bool opus = false;
    std::vector<char*> server;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Options options(
        "fanout_load --clients N --port P [--seconds S] [--warmup S] [--label NAME] [--codec opus] -- server args...");
    options.value("--clients", o.clients)
        .value("--port", o.port)
        .value("--seconds", o.seconds)
        .value("--warmup", o.warmup)
        .value("--label", o.label)
        .value_with("--codec", [&](std::string_view codec) { return o.opus = codec == "opus"; });
    o.server = options.parse_with_command(argc, argv);
    if (o.clients == 0 || o.port <= 0 || o.seconds <= 0)
        options.fail("--clients, --port and --seconds must be positive");
    return o;
}

// --- clients ---------------------------------------------------------------------

enum class Phase : std::uint8_t { Idle, Connecting, Handshake, Streaming, Closed };

// One connection, moving from Idle through Connecting and Handshake to Streaming, and to Closed
// from any of them; it is never reopened. Its position in the client vector is also its epoll tag,
// so that vector must not be reordered or resized during a run. The latency slots are filled only
// for participants and are indexed by the chunk's number minus the window's first.
struct Client {
    int fd = -1;
    Phase phase = Phase::Idle;
    std::string key;
    std::string head;  // the handshake response until its blank line
    std::uint64_t connect_started = 0;

    fanout::FrameReader frames;  // payload bytes past the stamp are only counted

    bool format_seen = false;
    bool chunk_seen = false;
    bool participant = false;  // streaming when the window opened
    bool dropped = false;  // lost its connection after it was streaming
    std::vector<std::uint32_t> latency;  // per window chunk, microseconds
};

struct Counters {
    std::size_t failed_connects = 0;
    std::size_t early_disconnects = 0;  // before the window
    std::size_t bad_messages = 0;
    std::size_t duplicates = 0;
    std::size_t feeder_late = 0;  // timer ticks that fell behind
    std::size_t feeder_stalls = 0;  // stdin pipe full when a chunk was due
};

// Stages only move forward. advance() ends Connecting, Warmup's waiting time and Draining;
// feed_one() opens and closes the window, so that both edges fall exactly between two chunks.
enum class Stage { Connecting, Warmup, Window, Draining, Done };

// The other epoll tags are client indexes counted from zero, so the three highest values cannot
// collide with one.
constexpr std::uint64_t kTimerTag = ~0ull;
constexpr std::uint64_t kInputTag = ~0ull - 1;
constexpr std::uint64_t kOutputTag = ~0ull - 2;

// One loop plays both ends of the stream. The timer drives feed_one(), which stamps a chunk with
// its number and time and writes it to the server's stdin; the copies come back through
// read_stream() and on_message(), which turns the stamp into a latency slot. advance() moves the
// stages between batches of events. run() must have returned true before report() is called, since
// the closing readings are taken as the last stage ends.
class LoadGenerator {
public:
    // The options are kept by reference and must outlive this object.
    LoadGenerator(const Options& options, ServerProcess server, std::string token)
        : o_(options), server_(server), token_(std::move(token)), clients_(options.clients) {
        // The window is counted in chunks, not time, so every participant is expected to get the
        // same set. 20 seconds at 20 ms gives 1000 chunks; a fraction of a chunk is cut off.
        window_chunks_ = static_cast<std::uint64_t>(o_.seconds * 1e9 / fanout::CHUNK_NS);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        // One thread serves both pipes and all sockets, so a full stdin pipe or an empty stdout
        // pipe must return at once rather than block everything.
        fcntl(server_.input, F_SETFL, fcntl(server_.input, F_GETFL) | O_NONBLOCK);
        fcntl(server_.output, F_SETFL, fcntl(server_.output, F_GETFL) | O_NONBLOCK);
        watch(timer_, EPOLLIN, kTimerTag);
        watch(server_.output, EPOLLIN, kOutputTag);
        watch(server_.input, 0, kInputTag);  // EPOLLOUT only while a chunk waits

        std::mt19937_64 random(std::random_device{}());
        for (auto& client : clients_) {
            // The WebSocket protocol asks for a key of 16 random bytes in base64. Each client
            // keeps its own to check the server's accept value against.
            unsigned char raw[16];
            for (auto& b : raw) b = static_cast<unsigned char>(random());
            client.key = fanout::base64(raw, sizeof raw);
        }
        chunk_.assign(fanout::CHUNK_BYTES, 0);
        address_.sin_family = AF_INET;
        address_.sin_port = htons(static_cast<std::uint16_t>(o_.port));
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    bool run() {
        itimerspec period{};
        period.it_interval.tv_nsec = static_cast<long>(fanout::CHUNK_NS);
        period.it_value.tv_nsec = static_cast<long>(fanout::CHUNK_NS);
        // Feeding starts before anyone is connected, because the connect stage is not over until
        // each streaming client has received a chunk.
        timerfd_settime(timer_, 0, &period, nullptr);
        connect_deadline_ = monotonic_ns() + kConnectLimitNs;

        std::vector<epoll_event> events(4096);
        std::uint64_t next_liveness_check = 0;
        while (stage_ != Stage::Done) {
            // Called on every turn to fill the slots that finished handshakes have freed since the
            // last one.
            start_connects();
            const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 50);
            if (n < 0 && errno != EINTR) {
                std::perror("epoll_wait");
                return false;
            }
            const std::uint64_t now = monotonic_ns();
            // The feeder first, so that reading thousands of sockets does not delay its pace.
            for (int i = 0; i < n; ++i) {
                if (events[static_cast<std::size_t>(i)].data.u64 == kTimerTag) on_tick();
            }
            for (int i = 0; i < n; ++i) {
                const epoll_event& e = events[static_cast<std::size_t>(i)];
                if (e.data.u64 == kTimerTag) continue;
                if (e.data.u64 == kInputTag) flush_input();
                else if (e.data.u64 == kOutputTag) discard_output();
                else on_client(clients_[e.data.u64], e.events);
            }
            advance(now);
            if (now >= next_liveness_check) {
                // This reaps the child as well, so the pid is cleared afterwards: main must not
                // stop or wait for a process that no longer exists.
                if (waitpid(server_.pid, nullptr, WNOHANG) == server_.pid) {
                    std::fprintf(stderr, "fanout_load: %s exited during the run\n", o_.label.c_str());
                    server_.pid = -1;
                    return false;
                }
                next_liveness_check = now + 500'000'000;
            }
        }
        return true;
    }

    void report() const;

    const ServerProcess& server() const { return server_; }

    ~LoadGenerator() {
        for (const auto& client : clients_) {
            if (client.fd >= 0) close(client.fd);
        }
    }

private:
    void watch(int fd, std::uint32_t events, std::uint64_t tag) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = tag;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    void set_input_watch(bool on) {
        epoll_event ev{};
        ev.events = on ? std::uint32_t{EPOLLOUT} : 0u;
        ev.data.u64 = kInputTag;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, server_.input, &ev);
    }

    // --- feeder ---

    void on_tick() {
        std::uint64_t expirations = 0;
        // The timer reports how many periods have passed since the last read. After a 60 ms
        // hold-up it says 3: three chunks are fed back to back, which keeps the average rate, and
        // 2 are counted as late.
        if (read(timer_, &expirations, sizeof expirations) != sizeof expirations) return;
        if (expirations > 1) counters_.feeder_late += expirations - 1;
        for (std::uint64_t i = 0; i < expirations; ++i) feed_one();
    }

    void feed_one() {
        if (stage_ == Stage::Draining || stage_ == Stage::Done) return;
        // The window opens just before a chunk is stamped, so that chunk is the window's first and
        // the starting CPU readings are taken before its cost.
        if (stage_ == Stage::Warmup && open_window_) open_window();
        fanout::Stamp stamp{fanout::STAMP_MAGIC, seq_, 0};
        // The stream has no framing, so a new chunk may not pass the unfinished rest of an earlier
        // one. It is still stamped now, when due, so time spent waiting for the pipe counts as
        // latency.
        if (!pending_input_.empty()) {
            ++counters_.feeder_stalls;
            stamp.sent_ns = monotonic_ns();
            std::memcpy(chunk_.data(), &stamp, sizeof stamp);
            pending_input_.append(reinterpret_cast<const char*>(chunk_.data()), chunk_.size());
        } else {
            stamp.sent_ns = monotonic_ns();
            std::memcpy(chunk_.data(), &stamp, sizeof stamp);
            const ssize_t sent = write(server_.input, chunk_.data(), chunk_.size());
            const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
            // A chunk is larger than what a pipe takes atomically, so a non-blocking write can
            // accept just part of it. The rest is kept and flush_input() sends it once the pipe
            // has room.
            if (done < chunk_.size()) {
                if (sent < 0 && errno != EAGAIN) {
                    std::perror("fanout_load: write to server stdin");
                    std::exit(1);
                }
                ++counters_.feeder_stalls;
                pending_input_.assign(reinterpret_cast<const char*>(chunk_.data()) + done, chunk_.size() - done);
                set_input_watch(true);
            }
        }
        // One entry per chunk, pushed as the count goes up, so the entry at index n is the time
        // chunk n was fed. The Opus path relies on that, and on the times never decreasing.
        fed_ns_.push_back(stamp.sent_ns);
        ++seq_;
        // The chunk just fed was the window's last: with first 150 and 1000 chunks, number 1149
        // has gone out and the count is 1150. Nothing is fed after this. The arrival time starts
        // here too, so the quiet period has a beginning even if nothing more comes.
        if (stage_ == Stage::Window && seq_ == window_first_ + window_chunks_) {
            stage_ = Stage::Draining;
            drain_started_ = last_arrival_ = monotonic_ns();
        }
    }

    void flush_input() {
        while (!pending_input_.empty()) {
            const ssize_t sent = write(server_.input, pending_input_.data(), pending_input_.size());
            if (sent < 0) return;
            pending_input_.erase(0, static_cast<std::size_t>(sent));
        }
        // A pipe with room is reported as writable on every wait, so the watch is needed only
        // while bytes are pending.
        set_input_watch(false);
    }

    void discard_output() {
        char buffer[4096];
        // What the server prints is thrown away, but it has to be read: once the pipe filled up,
        // the server would block in its own printing.
        while (read(server_.output, buffer, sizeof buffer) > 0) {}
    }

    // --- stages ---

    void open_window() {
        open_window_ = false;
        // The chunk about to be fed gets this number; it is the base for every latency index.
        window_first_ = seq_;
        cpu_start_ = task_cpu_ns(server_.pid);
        stat_start_ = stat_cpu_ns(server_.pid);
        self_cpu_start_ = self_cpu_seconds();
        // The two CPUs run.sh pins to: what is left after the server's and the load
        // generator's own time is other work on the machine, which spoils a run.
        busy_start_ = bench::cpus_busy_ns({0, 1});
        window_started_ns_ = monotonic_ns();
        for (auto& client : clients_) {
            // Only clients streaming at this moment are measured. One that connects later would
            // have missed the first chunks through no fault of the server.
            if (client.phase != Phase::Streaming) continue;
            client.participant = true;
            client.latency.assign(window_chunks_, kMissing);
        }
        stage_ = Stage::Window;
    }

    void advance(std::uint64_t now) {
        switch (stage_) {
            case Stage::Connecting: {
                std::size_t settled = 0;
                bool all_fed = true;
                for (auto& client : clients_) {
                    // A handshake that hangs must not hold its slot for the whole connect phase.
                    if ((client.phase == Phase::Connecting || client.phase == Phase::Handshake) &&
                        now - client.connect_started > kHandshakeLimitNs) {
                        fail(client);
                    }
                    if (client.phase == Phase::Streaming || client.phase == Phase::Closed) ++settled;
                    if (client.phase == Phase::Streaming && !client.chunk_seen) all_fed = false;
                }
                // A client counts as settled when it streams or has failed, and each streaming one
                // must also have received a chunk. At the deadline the run goes on with those it
                // has; a handshake finished before the window opens still makes its client a
                // participant.
                if ((settled == clients_.size() && all_fed) || now >= connect_deadline_) {
                    std::fprintf(stderr, "fanout_load: %s: %zu clients connected in %.1f s\n", o_.label.c_str(),
                                 streaming_count(),
                                 static_cast<double>(now - (connect_deadline_ - kConnectLimitNs)) / 1e9);
                    stage_ = Stage::Warmup;
                    // Only the earliest time for the window. The exact start waits for a tick.
                    window_at_ = now + static_cast<std::uint64_t>(o_.warmup * 1e9);
                }
                break;
            }
            case Stage::Warmup:
                if (now >= window_at_) open_window_ = true;  // on the next tick
                break;
            case Stage::Window: break;
            case Stage::Draining: {
                bool complete = true;
                for (const auto& client : clients_) {
                    // Looking at the last slot is enough: TCP keeps order, so once the final chunk
                    // is in, any earlier gap will stay a gap. Participants that lost their
                    // connection are not waited for.
                    if (client.participant && client.phase == Phase::Streaming && client.latency.back() == kMissing) {
                        complete = false;
                        break;
                    }
                }
                // The limits are added to the stored times instead of subtracting those from now:
                // now was read before the events were handled, so the last arrival can be later,
                // and an unsigned difference would wrap to a huge value.
                if (complete || now >= last_arrival_ + kDrainQuietNs || now >= drain_started_ + kDrainLimitNs) {
                    // Read here because main stops the server soon after run() returns. These
                    // readings, like the closing wall time, take in the drain as well as the
                    // window, so the percentages compare equal spans.
                    cpu_end_ = task_cpu_ns(server_.pid);
                    stat_end_ = stat_cpu_ns(server_.pid);
                    self_cpu_end_ = self_cpu_seconds();
                    busy_end_ = bench::cpus_busy_ns({0, 1});
                    window_ended_ns_ = monotonic_ns();
                    rss_mb_ = peak_rss_mb(server_.pid);
                    stage_ = Stage::Done;
                }
                break;
            }
            case Stage::Done: break;
        }
    }

    std::size_t streaming_count() const {
        return static_cast<std::size_t>(std::count_if(clients_.begin(), clients_.end(),
                                                      [](const Client& c) { return c.phase == Phase::Streaming; }));
    }

    // --- connections ---

    void start_connects() {
        while (in_flight_ < kHandshakesInFlight && next_client_ < clients_.size()) {
            Client& client = clients_[next_client_];
            const std::uint64_t index = next_client_++;
            client.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (client.fd < 0) {
                std::perror("fanout_load: socket");
                fail(client);
                continue;
            }
            // A non-blocking connect normally reports EINPROGRESS; its outcome comes later as an
            // event and is read in on_client().
            if (connect(client.fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0 &&
                errno != EINPROGRESS) {
                fail(client);
                continue;
            }
            client.phase = Phase::Connecting;
            client.connect_started = monotonic_ns();
            ++in_flight_;
            watch(client.fd, EPOLLOUT | EPOLLIN, index);
        }
    }

    void fail(Client& client) {
        // A slot is held only in these two phases. A client that failed before its connect got
        // going is still Idle and has none to give back. This must run before close_client(),
        // which overwrites the phase.
        if (client.phase == Phase::Connecting || client.phase == Phase::Handshake) --in_flight_;
        ++counters_.failed_connects;
        close_client(client);
    }

    void close_client(Client& client) {
        if (client.fd >= 0) {
            epoll_ctl(epoll_, EPOLL_CTL_DEL, client.fd, nullptr);
            close(client.fd);
        }
        client.fd = -1;
        client.phase = Phase::Closed;
    }

    void on_client(Client& client, std::uint32_t events) {
        switch (client.phase) {
            case Phase::Connecting: {
                int error = 0;
                socklen_t size = sizeof error;
                // The socket becomes writable whether the connect worked or not; the pending
                // socket error tells which.
                getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &size);
                if (error != 0 || (events & (EPOLLERR | EPOLLHUP))) return fail(client);
                const std::string request =
                    "GET /ws?token=" + token_ + (o_.opus ? "&timing=1&codec=opus" : "") +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(o_.port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + client.key +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
                if (write(client.fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
                    return fail(client);
                client.phase = Phase::Handshake;
                // From here only input matters. A connected socket is nearly always writable, so
                // keeping EPOLLOUT would wake the loop constantly. Changing the events also
                // replaces the tag, so the index is worked out again from the client's place in
                // the vector.
                epoll_event ev{EPOLLIN, {.u64 = static_cast<std::uint64_t>(&client - clients_.data())}};
                epoll_ctl(epoll_, EPOLL_CTL_MOD, client.fd, &ev);
                return;
            }
            case Phase::Handshake: return read_handshake(client);
            case Phase::Streaming: return read_stream(client);
            case Phase::Idle:
            case Phase::Closed: return;
        }
    }

    void read_handshake(Client& client) {
        char buffer[4096];
        const ssize_t got = read(client.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EAGAIN) return;
        if (got <= 0) return fail(client);
        client.head.append(buffer, static_cast<std::size_t>(got));
        const std::size_t end = client.head.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (client.head.size() > 8192) fail(client);
            return;
        }
        const std::string_view head(client.head.data(), end + 2);
        // Both must hold: a 101 status, and an accept value derived from this client's own key,
        // which shows that the answer belongs to this request.
        if (head.rfind("HTTP/1.1 101", 0) != 0 ||
            fanout::header_value(head, "sec-websocket-accept") != fanout::websocket_accept(client.key)) {
            std::fprintf(stderr, "fanout_load: handshake refused: %.*s\n", static_cast<int>(head.find("\r\n")),
                         head.data());
            return fail(client);
        }
        --in_flight_;
        client.phase = Phase::Streaming;
        // The read that ended the header may also hold the format message and even chunks. They go
        // through the frame reader first, or it would start in the middle of the stream.
        const std::string rest = client.head.substr(end + 4);
        client.head.clear();
        client.head.shrink_to_fit();
        consume(client, reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size(), monotonic_ns());
    }

    void read_stream(Client& client) {
        for (;;) {
            const ssize_t got = read(client.fd, buffer_.data(), buffer_.size());
            if (got > 0) {
                // Arrival is when this read returned, not when the batch of events began.
                consume(client, buffer_.data(), static_cast<std::size_t>(got), monotonic_ns());
                // A short read means the socket is empty for now, which saves a further read that
                // would only return EAGAIN. Should more arrive in between, epoll reports it again.
                // All messages completed by one read share its arrival time.
                if (static_cast<std::size_t>(got) < buffer_.size()) return;
                continue;
            }
            if (got < 0 && errno == EAGAIN) return;
            if (got < 0 && errno == EINTR) continue;
            // The server ended this connection: a lag drop, or a failure.
            if (stage_ == Stage::Window || stage_ == Stage::Draining) client.dropped = true;
            else ++counters_.early_disconnects;
            close_client(client);
            return;
        }
    }

    void consume(Client& c, const std::uint8_t* data, std::size_t size, std::uint64_t now) {
        // The reader keeps its state in the client, so a message may be spread over several reads;
        // on_message() runs only when its last byte is in.
        c.frames.consume(data, size, [&](const fanout::FrameReader& frame) {
            if (frame.unexpected) ++counters_.bad_messages;
            on_message(c, now);
        });
    }

    void on_message(Client& c, std::uint64_t now) {
        const fanout::FrameReader& frame = c.frames;
        if (frame.opcode == 0x1) {
            // The format must come once. A chunk that arrives before it is counted as bad further
            // down.
            if (c.format_seen || (!o_.opus && frame.payload_size != kFormatBytes)) ++counters_.bad_messages;
            c.format_seen = true;
            return;
        }
        if (frame.opcode != 0x2) return;  // close, ping: the socket's end tells the rest
        fanout::Stamp stamp = frame.stamp();
        if (o_.opus) {
            // The chunk header: size, kind, flags and sequence in the first word, capture µs in the second.
            const auto sequence = static_cast<std::uint32_t>(stamp.magic >> 32);
            // The stamp holds the payload's first bytes, so with Opus its magic field is really
            // the chunk header: the second byte is the kind, which must be 1, and the upper half
            // is the sequence. A payload of 16 bytes or fewer has no audio after the header.
            if (!c.format_seen || frame.payload_size <= 16 || ((stamp.magic >> 8) & 0xff) != 1) {
                ++counters_.bad_messages;
                return;
            }
            if (!offset_known_) {
                // The last chunk fed before this one entered the ring: a chunk from stdin is
                // stamped a chunk's length (20 ms) before that.
                const std::uint64_t captured_ns = stamp.seq * 1000 + 20'000'000;
                const auto after = std::upper_bound(fed_ns_.begin(), fed_ns_.end(), captured_ns);
                // Say chunks 0, 1 and 2 were fed at 100, 120 and 140 ms, and sequence 5 carries
                // capture time 105 ms. Adding 20 gives 125, the last chunk fed by then is number
                // 1, and the offset is 1 - 5 = -4. Sequence 6 then maps to chunk 2. It is worked
                // out once and used for all clients.
                offset_ = static_cast<std::int64_t>(after - fed_ns_.begin()) - 1 - static_cast<std::int64_t>(sequence);
                offset_known_ = true;
            }
            const std::int64_t fed = static_cast<std::int64_t>(sequence) + offset_;
            if (fed < 0 || static_cast<std::size_t>(fed) >= fed_ns_.size()) {
                ++counters_.bad_messages;
                return;
            }
            // The stamp is rebuilt as the feeder wrote it, so the code below need not know which
            // codec was used.
            stamp = fanout::Stamp{fanout::STAMP_MAGIC, static_cast<std::uint64_t>(fed),
                                  fed_ns_[static_cast<std::size_t>(fed)]};
        } else if (!c.format_seen || frame.payload_size != fanout::CHUNK_BYTES || stamp.magic != fanout::STAMP_MAGIC) {
            ++counters_.bad_messages;
            return;
        }
        // Set for any valid chunk, in the window or not: the connect stage waits for it.
        c.chunk_seen = true;
        if (!c.participant || stamp.seq < window_first_ || stamp.seq >= window_first_ + window_chunks_) return;
        std::uint32_t& slot = c.latency[stamp.seq - window_first_];
        // A repeated chunk is counted, and its later arrival replaces the first.
        if (slot != kMissing) ++counters_.duplicates;
        // Nanoseconds become whole microseconds: 3,456,789 ns is stored as 3456.
        slot = static_cast<std::uint32_t>(std::min<std::uint64_t>((now - stamp.sent_ns) / 1000, kMissing - 1));
        last_arrival_ = now;
    }

    const Options& o_;
    ServerProcess server_;
    std::string token_;
    std::vector<Client> clients_;
    sockaddr_in address_{};
    int epoll_ = -1;
    int timer_ = -1;
    std::vector<std::uint8_t> chunk_;
    std::vector<std::uint64_t> fed_ns_;  // when each chunk was fed, by the feeder's count
    bool offset_known_ = false;
    std::int64_t offset_ = 0;  // the feeder's count minus the ring's sequence
    std::string pending_input_;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(256 * 1024);

    Stage stage_ = Stage::Connecting;
    std::size_t next_client_ = 0;
    std::size_t in_flight_ = 0;
    std::uint64_t seq_ = 0;
    std::uint64_t connect_deadline_ = 0;
    std::uint64_t window_at_ = 0;
    bool open_window_ = false;
    std::uint64_t window_first_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t window_chunks_ = 0;
    std::uint64_t drain_started_ = 0;
    std::uint64_t last_arrival_ = 0;
    std::uint64_t cpu_start_ = 0, cpu_end_ = 0, stat_start_ = 0, stat_end_ = 0;
    std::uint64_t window_started_ns_ = 0, window_ended_ns_ = 0;
    double self_cpu_start_ = 0, self_cpu_end_ = 0;
    std::uint64_t busy_start_ = 0, busy_end_ = 0;
    double rss_mb_ = 0;
    Counters counters_;
};

double ms(std::uint32_t us) { return us / 1e3; }

// Nearest-rank percentile; reorders `values`.
std::uint32_t percentile(std::vector<std::uint32_t>& values, double q) {
    if (values.empty()) return 0;
    // The rank is rounded to the nearest index. For 100 values at 0.99 it is 0.99 * 99 + 0.5 =
    // 98.51, so index 98, the 99th smallest.
    const auto k = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

void LoadGenerator::report() const {
    std::vector<std::uint32_t> all, head, tail, client_values;
    std::uint32_t worst = 0, worst_client_p99 = 0;
    std::size_t participants = 0, missing = 0, dropped = 0;
    // The first and last tenth of the window are compared to detect a growing delay: 100 chunks
    // each out of 1000, and at least one.
    const std::uint64_t edge = std::max<std::uint64_t>(window_chunks_ / 10, 1);
    for (const auto& c : clients_) {
        if (!c.participant) continue;
        ++participants;
        if (c.dropped) ++dropped;
        // A dropped client's tail is told by the disconnect, not counted as missing.
        std::size_t last = c.latency.size();
        // Only the unbroken run of empty slots at the end is cut. If a dropped client has 10 slots
        // with 3 and 7 to 9 empty, 7 remain and just slot 3 counts as missing.
        if (c.dropped) {
            while (last > 0 && c.latency[last - 1] == kMissing) --last;
        }
        client_values.clear();
        for (std::size_t i = 0; i < last; ++i) {
            const std::uint32_t v = c.latency[i];
            if (v == kMissing) {
                ++missing;
                continue;
            }
            all.push_back(v);
            client_values.push_back(v);
            worst = std::max(worst, v);
            if (i < edge) head.push_back(v);
            // Measured from the full window, not from the shortened end, so a client dropped early
            // adds nothing to the tail.
            if (i >= c.latency.size() - edge) tail.push_back(v);
        }
        // Taken per client because one slow client among many hardly moves the overall percentile.
        worst_client_p99 = std::max(worst_client_p99, percentile(client_values, 0.99));
    }
    const std::size_t delivered = all.size();
    // CPU time is shared out over delivered chunks, not chunks fed: 2 s of server time for 10
    // clients with 1000 chunks each is 200 microseconds per delivery.
    const double cpu_us =
        delivered ? static_cast<double>(cpu_end_ - cpu_start_) / 1e3 / static_cast<double>(delivered) : 0;
    const double stat_us =
        delivered ? static_cast<double>(stat_end_ - stat_start_) / 1e3 / static_cast<double>(delivered) : 0;
    const double wall = static_cast<double>(window_ended_ns_ - window_started_ns_) / 1e9;
    const double self_pct = wall > 0 ? 100.0 * (self_cpu_end_ - self_cpu_start_) / wall : 0;
    // A percentage of one CPU, so a server with several busy threads can exceed 100.
    const double server_pct = wall > 0 ? 100.0 * static_cast<double>(cpu_end_ - cpu_start_) / 1e9 / wall : 0;
    const double busy_pct = wall > 0 ? 100.0 * static_cast<double>(busy_end_ - busy_start_) / 1e9 / wall : 0;
    // The readings are not taken at the same instant, so the remainder can fall slightly below
    // zero and is held at 0.
    const double other_pct = std::max(0.0, busy_pct - server_pct - self_pct);
    const double p50 = ms(percentile(all, 0.50));
    const double p99 = ms(percentile(all, 0.99));
    const double head_p50 = ms(percentile(head, 0.50));
    const double tail_p50 = ms(percentile(tail, 0.50));
    // Noise moves the median by a millisecond or two; a backlog adds 20 ms per chunk it keeps.
    const bool growing = (tail.empty() && !head.empty()) || tail_p50 > head_p50 * 1.5 + 2.0;
    // Stalled means that participants received nothing at all in the window. Otherwise the medians
    // decide: a starting median of 4 ms allows up to 4 * 1.5 + 2 = 8 ms at the end. An empty tail
    // after a filled head counts as growing too.
    const char* backlog = participants > 0 && all.empty() ? "stalled" : growing ? "growing" : "no";
    std::printf(
        "RESULT server=%s clients=%zu participants=%zu chunks=%llu delivered=%zu cpu_us_per_chunk=%.3f "
        "stat_cpu_us_per_chunk=%.3f server_cpu_pct=%.1f p50_ms=%.3f p99_ms=%.3f max_ms=%.3f "
        "worst_client_p99_ms=%.3f missing=%zu disconnects=%zu failed_connects=%zu early_disconnects=%zu "
        "start_p50_ms=%.3f end_p50_ms=%.3f backlog=%s peak_rss_mb=%.1f loadgen_cpu_pct=%.1f "
        "other_cpu_pct=%.1f feeder_late=%zu feeder_stalls=%zu bad_messages=%zu duplicates=%zu\n",
        o_.label.c_str(), o_.clients, participants, static_cast<unsigned long long>(window_chunks_), delivered, cpu_us,
        stat_us, server_pct, p50, p99, ms(worst), ms(worst_client_p99), missing, dropped, counters_.failed_connects,
        counters_.early_disconnects, head_p50, tail_p50, backlog, rss_mb_, self_pct, other_pct, counters_.feeder_late,
        counters_.feeder_stalls, counters_.bad_messages, counters_.duplicates);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    // Done before the server is started, since a child process inherits the limit and needs a
    // descriptor per client as well. For 1000 clients this asks for 3024.
    if (!fanout::raise_fd_limit(options.clients * 2 + 1024)) {
        std::perror("fanout_load: RLIMIT_NOFILE");
        return 1;
    }
    ServerProcess server = fanout::spawn(options.server);
    const std::string token = fanout::wait_for_token(server);
    if (token.empty()) {
        fanout::stop_server(server);
        return 1;
    }
    LoadGenerator generator(options, server, token);
    const bool ok = generator.run();
    if (ok) generator.report();
    // The pid is -1 if run() found that the server had exited by itself; in that case there is
    // nothing left to stop.
    if (generator.server().pid > 0) fanout::stop_server(generator.server());
    return ok ? 0 : 1;
}
