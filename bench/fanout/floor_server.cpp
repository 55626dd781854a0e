// The floor of the fan-out benchmark: one thread, epoll, and one write() of a frame
// built once per chunk to every client. What is left is the kernel's cost per send.
//
//   fanout_floor --port N     reads pcm from stdin, serves ws://127.0.0.1:N/ws?token=...
#include "bench_options.hpp"
#include "wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

// As deep as the sender's ring: a client further behind than this is dropped.
constexpr std::size_t kLagLimit = 128;
constexpr std::size_t kRequestLimit = 8192;
// The first message each client gets after the upgrade, sent as a text frame. At 82 bytes it fits
// the short frame header, and the load client counts any other length as a bad PCM format message.
constexpr std::string_view kFormat =
    R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20})";

// A frame the socket did not take whole. The offset counts bytes already written, header included,
// so the next write resumes exactly there and the client's frame boundaries stay intact.
struct Pending {
    Frame frame;
    std::size_t offset;
};

struct Client {
    int fd = -1;
    bool streaming = false;
    std::string request;
    std::deque<Pending> queue;  // empty unless the socket buffer was full
};

// Builds a final, unmasked frame. Sizes below 126 sit in the second byte, larger ones in two
// big-endian bytes after the marker 126, so size must stay below 65536. A 7680-byte chunk with
// opcode 2 starts 0x82, 126, 0x1E, 0x00; the 82-byte format message starts 0x81, 0x52.
Frame make_frame(std::uint8_t opcode, const std::uint8_t* data, std::size_t size) {
    auto frame = std::make_shared<std::vector<std::uint8_t>>();
    frame->push_back(static_cast<std::uint8_t>(0x80 | opcode));
    if (size < 126) {
        frame->push_back(static_cast<std::uint8_t>(size));
    } else {
        frame->push_back(126);
        frame->push_back(static_cast<std::uint8_t>(size >> 8));
        frame->push_back(static_cast<std::uint8_t>(size & 0xff));
    }
    frame->insert(frame->end(), data, data + size);
    return frame;
}

// Letters and digits only, so the token goes into a URL without escaping. The divisor leaves out
// the array's closing NUL, which would otherwise turn up inside a token.
std::string random_token() {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string token;
    for (int i = 0; i < 24; ++i) token += alphabet[device() % (sizeof(alphabet) - 1)];
    return token;
}

// Clients arrive through accept_all(), prove themselves in read_request(), and from then on only
// receive: read_input() collects stdin into a chunk, frames it and hands the shared frame to
// send(), while flush() finishes what a full socket left over. Any step may drop a client, which
// destroys its map entry, so no reference to it may be used afterwards.
class FloorServer {
public:
    FloorServer(int listener, std::string token) : listener_(listener), token_(std::move(token)) {
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        add(listener_, EPOLLIN);
        add(STDIN_FILENO, EPOLLIN);
        chunk_.resize(fanout::CHUNK_BYTES);
    }

    void run() {
        std::vector<epoll_event> events(1024);
        // The end of input alone does not stop the loop: clients may still have queued frames to
        // take, so it runs until the last one has gone.
        while (!input_over_ || !clients_.empty()) {
            const int n = epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::perror("epoll_wait");
                return;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[static_cast<std::size_t>(i)].data.fd;
                const std::uint32_t what = events[static_cast<std::size_t>(i)].events;
                if (fd == listener_) {
                    accept_all();
                } else if (fd == STDIN_FILENO) {
                    read_input();
                } else if (auto it = clients_.find(fd); it != clients_.end()) {
                    on_client(it->second, what);
                }
            }
        }
    }

private:
    void add(int fd, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    void modify(int fd, std::uint32_t events) {
        epoll_event ev{};
        ev.events = events;
        ev.data.fd = fd;
        epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev);
    }

    void accept_all() {
        for (;;) {
            // The listener is non-blocking, so the loop takes every waiting connection and ends
            // when accept4 fails for want of another.
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            const int one = 1;
            // Without this the kernel may hold back a small segment until earlier data is
            // acknowledged, which would show up as latency.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            clients_[fd].fd = fd;
            add(fd, EPOLLIN);
        }
    }

    void drop(Client& client) {
        epoll_ctl(epoll_, EPOLL_CTL_DEL, client.fd, nullptr);
        close(client.fd);
        clients_.erase(client.fd);
    }

    void on_client(Client& client, std::uint32_t what) {
        if (!client.streaming) {
            read_request(client);
            return;
        }
        if (what & (EPOLLERR | EPOLLHUP)) {
            drop(client);
            return;
        }
        if (what & EPOLLOUT) flush(client);
    }

    void read_request(Client& client) {
        char buffer[2048];
        const ssize_t got = read(client.fd, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EAGAIN) return;
            drop(client);
            return;
        }
        client.request.append(buffer, static_cast<std::size_t>(got));
        // A request may come in pieces, so it is gathered until its blank line. The limit is
        // tested after the append, so at most 8192 + 2048 bytes are ever held.
        if (client.request.find("\r\n\r\n") == std::string::npos) {
            if (client.request.size() > kRequestLimit) refuse(client, "431 Request Header Fields Too Large");
            return;
        }
        const std::string& request = client.request;
        // The trailing space ties the match to the whole token: a longer token or a further query
        // parameter gets 401, while another path or method gets 400.
        const std::string expected = "GET /ws?token=" + token_ + " ";
        if (request.compare(0, 14, "GET /ws?token=") != 0) return refuse(client, "400 Bad Request");
        if (request.compare(0, expected.size(), expected) != 0) return refuse(client, "401 Unauthorized");
        const std::string key = fanout::header_value(request, "sec-websocket-key");
        if (key.empty()) return refuse(client, "400 Bad Request");
        const std::string response =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            fanout::websocket_accept(key) + "\r\n\r\n";
        if (write(client.fd, response.data(), response.size()) != static_cast<ssize_t>(response.size())) {
            drop(client);
            return;
        }
        client.request.clear();
        client.request.shrink_to_fit();
        client.streaming = true;
        // This has to come before the first send: if that send fills the socket it asks for
        // EPOLLOUT, and clearing the events afterwards would leave the queue without a wake-up.
        modify(client.fd, 0);  // never read after the upgrade; errors still arrive
        send(client, format_frame_);
    }

    void refuse(Client& client, std::string_view status) {
        const std::string response =
            "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const ssize_t ignored = write(client.fd, response.data(), response.size());
        drop(client);
    }

    void read_input() {
        const ssize_t got = read(STDIN_FILENO, chunk_.data() + filled_, chunk_.size() - filled_);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
            // A closed stdin stays readable for ever, so it must leave the epoll set or every wait
            // would return at once. A partly filled chunk is discarded.
            input_over_ = true;
            epoll_ctl(epoll_, EPOLL_CTL_DEL, STDIN_FILENO, nullptr);
            return;
        }
        filled_ += static_cast<std::size_t>(got);
        // A pipe can deliver a chunk in several reads; nothing is sent until all its bytes are in,
        // so each binary frame holds exactly one chunk.
        if (filled_ < chunk_.size()) return;
        filled_ = 0;
        const Frame frame = make_frame(0x2, chunk_.data(), chunk_.size());
        // The receivers are listed first because send() may drop one, and erasing from the map
        // while walking it would invalidate the iterator. Pointers to the other clients survive an
        // erase.
        std::vector<Client*> streaming;
        streaming.reserve(clients_.size());
        for (auto& [fd, client] : clients_) {
            if (client.streaming) streaming.push_back(&client);
        }
        for (Client* client : streaming) send(*client, frame);
    }

    // One write() per frame per client; only a full socket buffer makes a queue.
    void send(Client& client, const Frame& frame) {
        // While older bytes wait, a direct write would overtake them and break the stream, so the
        // frame joins the queue. The part-sent head counts too: with 128 entries waiting, the next
        // frame drops the client. At 20 ms a chunk that is about 2.6 s behind.
        if (!client.queue.empty()) {
            if (client.queue.size() >= kLagLimit) return drop(client);
            client.queue.push_back({frame, 0});
            return;
        }
        const ssize_t sent = write(client.fd, frame->data(), frame->size());
        if (sent == static_cast<ssize_t>(frame->size())) return;
        if (sent < 0 && errno != EAGAIN) return drop(client);
        // With EAGAIN nothing was taken and the offset is 0; after a short write it is the count
        // taken. EPOLLOUT is needed only from here until the queue is empty again.
        client.queue.push_back({frame, sent < 0 ? 0 : static_cast<std::size_t>(sent)});
        modify(client.fd, EPOLLOUT);
    }

    void flush(Client& client) {
        while (!client.queue.empty()) {
            Pending& head = client.queue.front();
            const ssize_t sent = write(client.fd, head.frame->data() + head.offset, head.frame->size() - head.offset);
            if (sent < 0) {
                if (errno == EAGAIN) return;
                return drop(client);
            }
            head.offset += static_cast<std::size_t>(sent);
            if (head.offset < head.frame->size()) return;
            client.queue.pop_front();
        }
        // A socket with room reports EPOLLOUT on every wait, so the watch ends with the queue;
        // otherwise the loop would spin.
        modify(client.fd, 0);
    }

    int epoll_ = -1;
    int listener_;
    std::string token_;
    std::unordered_map<int, Client> clients_;
    std::vector<std::uint8_t> chunk_;
    std::size_t filled_ = 0;
    bool input_over_ = false;
    const Frame format_frame_ = make_frame(0x1, reinterpret_cast<const std::uint8_t*>(kFormat.data()), kFormat.size());
};

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    bench::Options options("fanout_floor --port N < pcm");
    options.value("--port", port).parse(argc, argv);
    if (port <= 0 || port > 65535) options.fail("--port must be a port number");
    // With the signal ignored, writing to a closed connection returns an error, and the client is
    // dropped instead of the process dying.
    std::signal(SIGPIPE, SIG_IGN);
    fanout::raise_fd_limit(65536);

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0) {
        std::perror("bind");
        return 1;
    }
    fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);

    const std::string token = random_token();
    std::printf(
        "Fan-out floor server is ready\nLocal service: http://127.0.0.1:%d\n"
        "Payload: loudnest://connect?host=127.0.0.1&port=%d&token=%s\n",
        port, port, token.c_str());
    // Stdout is fully buffered when it is a pipe, and a parent waiting for the payload line would
    // not see it until the buffer filled.
    std::fflush(stdout);
    FloorServer(listener, token).run();
    return 0;
}
