#include "service/ws_stream.hpp"

#include "service/awaitable_result.hpp"
#include "service/format_message.hpp"
#include "service/socket_writer.hpp"
#include "service/ws_frame.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace loudnest {
namespace {

// What the streaming task and its watchdog share; both run on the connection's strand.
struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    SendStart send_started;
    bool over = false;
};

// Closes the socket under a send that does not complete: without this a client that
// stops reading would hold its connection for ever.
asio::awaitable<void> watch_stuck_sends(std::shared_ptr<Connection> connection) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!connection->over) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(as_result);
        if (connection->over) break;
        const auto started = connection->send_started;
        if (started && std::chrono::steady_clock::now() - *started > STUCK_SEND_LIMIT) {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(connection->ws).close(ignored);
            break;
        }
    }
}

}  // namespace

asio::awaitable<void> stream_audio(tcp::socket socket, HttpRequest request, BroadcastReceiver rx) {
    auto connection = std::make_shared<Connection>(std::move(socket));
    auto& ws = connection->ws;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);

    auto [accept_error] = co_await ws.async_accept(request, as_result);
    if (accept_error) co_return;

    asio::co_spawn(co_await asio::this_coro::executor, watch_stuck_sends(connection), asio::detached);
    // The watchdog holds the connection until its next tick: close the socket now.
    struct EndConnection {
        Connection& c;
        ~EndConnection() {
            c.over = true;
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(c.ws).close(ignored);
        }
    } end_connection{*connection};

    // After the handshake every frame goes straight onto the socket, framed here and in
    // the socket writer alike.
    auto& raw = ws.next_layer();
    const std::string format = render_format_message();
    const FrameHeader header(FrameKind::text, format.size());
    const std::array<asio::const_buffer, 2> frame{asio::buffer(header.data(), header.size()), asio::buffer(format)};
    connection->send_started = std::chrono::steady_clock::now();
    if (auto [ec, n] = co_await asio::async_write(raw, frame, as_result); ec) co_return;
    connection->send_started.reset();

    co_await write_chunks(raw, rx, connection->send_started);
}

}  // namespace loudnest
