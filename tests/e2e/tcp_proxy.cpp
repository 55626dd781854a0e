/*
 * Accepts loopback connections, opens one to the target for each and copies bytes both ways until
 * an error, a cut or destruction resets the pair. All socket work and the state in links_ and
 * refusing_ belong to the single thread that runs io_, so there are no locks; public calls hand
 * their work over through on_thread. Pending handlers own each Link, while links_ only observes
 * it.
 */
#include "tcp_proxy.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <future>

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace loudnest::e2e {

// Both sockets of one relayed connection; kept alive by its pending reads.
struct TcpProxy::Link : std::enable_shared_from_this<TcpProxy::Link> {
    // The server socket takes the client's executor, so both run their handlers on the relay
    // thread.
    explicit Link(tcp::socket client_socket) : client(std::move(client_socket)), server(client.get_executor()) {}

    // Each direction has one operation under way at a time: the next read starts only after the
    // write has finished, so the buffer is never overwritten while being sent. The captured self
    // keeps the sockets and buffers alive.
    void pump(tcp::socket& from, tcp::socket& to, std::array<char, 16384>& buffer) {
        from.async_read_some(asio::buffer(buffer), [self = shared_from_this(), &from, &to, &buffer](
                                                       boost::system::error_code ec, std::size_t n) {
            // End of stream arrives here as an error too, so a peer that closes just its sending
            // side ends both directions.
            if (ec) return self->reset();
            asio::async_write(to, asio::buffer(buffer.data(), n),
                              [self, &from, &to, &buffer](boost::system::error_code write_error, std::size_t) {
                                  if (write_error) return self->reset();
                                  self->pump(from, to, buffer);
                              });
        });
    }

    // Ends both sides at once with a reset, as a dropped network looks to the peers.
    void reset() {
        boost::system::error_code ignored;
        for (tcp::socket* socket : {&client, &server}) {
            // The two pumps can each get here after the same failure, so a second call finds the
            // sockets closed and does nothing.
            if (!socket->is_open()) continue;
            // A linger time of zero makes close send a reset and drop unsent data, instead of the
            // usual orderly shutdown.
            socket->set_option(asio::socket_base::linger(true, 0), ignored);
            socket->close(ignored);
        }
    }

    // Declared before server, whose initializer reads this socket's executor.
    tcp::socket client;
    tcp::socket server;
    std::array<char, 16384> upstream{};
    std::array<char, 16384> downstream{};
};

// Port 0 lets the system choose a free port, read back below. The host must be a numeric address,
// as make_address throws on a name.
TcpProxy::TcpProxy(std::uint16_t target_port, std::string target_host)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      target_port_(target_port),
      target_host_(asio::ip::make_address(target_host)) {
    port_ = acceptor_.local_endpoint().port();
    // Queued before the thread starts, so that run() has work and does not return at once.
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

TcpProxy::~TcpProxy() {
    // Closing happens on the relay thread while it still runs; after io_.stop() a posted task
    // would never be executed and the wait would not end.
    on_thread([this] {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        for (auto& weak : links_) {
            if (auto link = weak.lock()) link->reset();
        }
    });
    io_.stop();
    thread_.join();
}

void TcpProxy::accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        // Closing the acceptor ends the accept chain here; after other errors it goes on.
        if (ec == asio::error::operation_aborted) return;
        if (!ec && !refusing_) {
            auto link = std::make_shared<Link>(std::move(socket));
            boost::system::error_code connect_error;
            // This connect blocks the relay thread, so the other links pause until it completes.
            // If it fails, the last reference to the link goes at the end of the block and the
            // client's socket closes with it.
            link->server.connect(tcp::endpoint(target_host_, target_port_), connect_error);
            if (!connect_error) {
                links_.push_back(link);
                link->pump(link->client, link->server, link->upstream);
                link->pump(link->server, link->client, link->downstream);
            }
        } else if (!ec) {
            boost::system::error_code ignored;
            // While cut, a client is still accepted by the listening socket and then reset at
            // once.
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
            socket.close(ignored);
        }
        accept();
    });
}

// Must not be called from the relay thread itself, which would wait for a task only it can run.
// Capturing by reference works because the caller's frame stays until the task has signalled.
void TcpProxy::on_thread(std::function<void()> work) {
    std::promise<void> done;
    asio::post(io_, [&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void TcpProxy::cut() {
    on_thread([this] {
        // Set in the same task as the resets, so no connection can be accepted between the two.
        refusing_ = true;
        for (auto& weak : links_) {
            if (auto link = weak.lock()) link->reset();
        }
        links_.clear();
    });
}

void TcpProxy::restore() {
    on_thread([this] { refusing_ = false; });
}

}  // namespace loudnest::e2e
