#include "service/ws_stream.hpp"

#include "service/format_message.hpp"
#include "service/ws_frame.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <array>

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace loudnest {
namespace {

constexpr auto kNoError = asio::as_tuple(asio::use_awaitable);

// What the streaming task and its watchdog share; both run on the connection's strand.
struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<tcp::socket> ws;
    std::optional<std::chrono::steady_clock::time_point> send_started;
    bool over = false;
    std::shared_ptr<ReceiverRecord> record;
};

ReceiverPeer peer_of(const tcp::socket& socket, const HttpRequest& request) {
    boost::system::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return ReceiverPeer{error ? std::string() : address.to_string(), error ? std::uint16_t{0} : remote.port(),
                        std::string(request[boost::beast::http::field::user_agent])};
}

// Shutting the socket down, not just closing this descriptor, also ends the ring's
// writes through its duplicate, so a parked connection wakes with an error.
void shut_down(Connection& connection) {
    boost::system::error_code ignored;
    boost::beast::get_lowest_layer(connection.ws).shutdown(tcp::socket::shutdown_both, ignored);
}

// What the registry calls to end a connection: the work is posted to its strand.
ReceiverRecord::Closer closer_for(const asio::any_io_executor& executor, std::weak_ptr<Connection> weak) {
    return [executor, weak = std::move(weak)](EndReason reason) {
        asio::post(executor, [weak, reason] {
            const auto connection = weak.lock();
            if (!connection || connection->over) return;
            connection->record->set_end_reason(reason);
            shut_down(*connection);
        });
    };
}

// Closes the socket under a send that does not complete: without this a client that
// stops reading would hold its connection for ever.
asio::awaitable<void> watch_stuck_sends(std::shared_ptr<Connection> connection) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    while (!connection->over) {
        timer.expires_after(std::chrono::seconds(1));
        co_await timer.async_wait(kNoError);
        if (connection->over) break;
        const auto started = connection->send_started;
        if (started && std::chrono::steady_clock::now() - *started > STUCK_SEND_LIMIT) {
            connection->record->set_end_reason(EndReason::StuckSend);
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(connection->ws).close(ignored);
            break;
        }
    }
}

}  // namespace

asio::awaitable<void> stream_audio(tcp::socket socket, HttpRequest request, WsUpgrade upgrade,
                                   std::shared_ptr<ReceiverRegistry> receivers) {
    BroadcastReceiver& rx = upgrade.rx;
    const ReceiverPeer peer = peer_of(socket, request);
    auto connection = std::make_shared<Connection>(std::move(socket));
    auto& ws = connection->ws;
    ws.auto_fragment(false);  // one chunk, one frame
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);

    auto [accept_error] = co_await ws.async_accept(request, kNoError);
    if (accept_error) co_return;

    const auto executor = co_await asio::this_coro::executor;
    connection->record = receivers->admit(peer, upgrade.pairing_generation, upgrade.start_sequence,
                                          closer_for(executor, connection));
    if (!connection->record) co_return;  // its pairing code was replaced during the handshake
    auto& record = *connection->record;

    asio::co_spawn(executor, watch_stuck_sends(connection), asio::detached);
    // The watchdog holds the connection until its next tick: close the socket now.
    struct EndConnection {
        Connection& c;
        ReceiverRegistry& receivers;
        ~EndConnection() {
            c.over = true;
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(c.ws).close(ignored);
            receivers.ended(c.record);
        }
    } end_connection{*connection, *receivers};
    // A failed send means the client went, unless the watchdog or the registry closed it first.
    const auto peer_gone = [&] { record.set_end_reason(EndReason::PeerClosed); };

    const std::string format = render_format_message();
    ws.text(true);
    connection->send_started = std::chrono::steady_clock::now();
    if (auto [ec, n] = co_await ws.async_write(asio::buffer(format), kNoError); ec) co_return peer_gone();
    connection->send_started.reset();

    // From here on frames go straight onto the socket: the ring writes them while this
    // connection is caught up, and this task only finishes what did not fit.
    auto& raw = ws.next_layer();
    const auto write_frame = [&](const ChunkPtr& chunk, std::size_t skip) -> asio::awaitable<bool> {
        std::uint8_t header[10];
        const std::size_t header_size = binary_frame_header(chunk->size(), header);
        std::array<asio::const_buffer, 2> frame{asio::buffer(header, header_size), asio::buffer(*chunk)};
        if (skip < header_size) {
            frame[0] += skip;
        } else {
            frame[0] = asio::const_buffer();
            frame[1] += skip - header_size;
        }
        connection->send_started = std::chrono::steady_clock::now();
        auto [ec, n] = co_await asio::async_write(raw, frame, kNoError);
        connection->send_started.reset();
        if (!ec) record.sent(header_size + chunk->size());
        co_return !ec;
    };
    for (;;) {
        Handover handover = co_await rx.park(raw.native_handle());
        if (handover.error != 0) co_return peer_gone();
        if (handover.chunk && !co_await write_frame(handover.chunk, handover.written)) co_return peer_gone();
        while (auto item = rx.try_receive()) {
            const auto* chunk = std::get_if<ChunkPtr>(&*item);
            if (chunk == nullptr) {
                record.set_end_reason(EndReason::Lag);  // the client cannot keep up
                co_return;
            }
            if (!co_await write_frame(*chunk, 0)) co_return peer_gone();
        }
    }
}

}  // namespace loudnest
