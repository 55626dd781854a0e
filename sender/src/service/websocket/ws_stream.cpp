#include "service/websocket/ws_stream.hpp"

#include "service/broadcast/sender_clock.hpp"
#include "service/support/awaitable_result.hpp"
#include "service/websocket/client_reader.hpp"
#include "service/websocket/format_message.hpp"
#include "service/websocket/listener_messages.hpp"
#include "service/websocket/socket_writer.hpp"
#include "service/websocket/ws_frame.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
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

// What the streaming task, its reader and its watchdog share; all run on the connection's strand.
struct Connection {
    explicit Connection(tcp::socket socket) : ws(std::move(socket), outbox) {}
    ControlOutbox outbox;  // before the stream, which queues into it
    ClientStream ws;
    SendStart send_started;
    bool over = false;
    std::shared_ptr<ReceiverRecord> record;
    BroadcastReceiver* rx = nullptr;  // the task's own, valid until `over`
    std::uint64_t plan_told = 0;  // the number of the room's last delay plan queued
};

ReceiverPeer peer_of(const tcp::socket& socket, const HttpRequest& request) {
    boost::system::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    auto address = remote.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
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
            // A caught-up receiver would otherwise only notice at the next chunk, which an
            // idle source may never send.
            connection->rx->release();
        });
    };
}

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
            connection->record->set_end_reason(EndReason::StuckSend);
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(connection->ws).close(ignored);
            break;
        }
    }
}

// Tells the connection every new plan of a room that chooses its delay, on its own strand.
RoomDelay::Notify told_for(const asio::any_io_executor& executor, std::weak_ptr<Connection> weak) {
    return [executor, weak = std::move(weak)](const DelayPlan& plan, std::uint64_t number) {
        asio::post(executor, [weak, number, text = render_delay_message(plan)] {
            const auto connection = weak.lock();
            if (!connection || connection->over || number <= connection->plan_told) return;
            connection->plan_told = number;
            connection->outbox.add_text(text);
        });
    };
}

// What a timed listener sends: time requests, answered through the outbox, and reports.
void answer(Connection& connection, RoomDelay& room, std::string_view text) {
    const std::int64_t received_us = sender_time_us(std::chrono::steady_clock::now());
    const ListenerMessage message = parse_listener_message(text);
    if (const auto* request = std::get_if<TimeRequest>(&message)) {
        connection.outbox.add_time_reply(*request, received_us);
    } else if (const auto* report = std::get_if<ListenerReport>(&message)) {
        connection.record->set_report(*report);
        if (report->needed_delay_ms) room.report(connection.record->id(), *report->needed_delay_ms);
    }
}

// Reads until the client closes, goes or floods; then the connection ends, once its writer
// has put out what the outbox holds (the reply to a Close).
asio::awaitable<void> read_from_client(std::shared_ptr<Connection> connection, std::shared_ptr<RoomDelay> room) {
    co_await read_client(connection->ws, connection->outbox, *connection->record, [&](std::string_view text) {
        if (room) answer(*connection, *room, text);
    });
    if (!connection->over) connection->rx->release();
}

}  // namespace

asio::awaitable<void> stream_audio(tcp::socket socket, HttpRequest request, WsUpgrade upgrade,
                                   std::shared_ptr<ReceiverRegistry> receivers) {
    BroadcastReceiver& rx = upgrade.rx;
    ReceiverPeer peer = peer_of(socket, request);
    peer.timed = upgrade.room != nullptr;
    peer.codec = upgrade.codec;
    auto connection = std::make_shared<Connection>(std::move(socket));
    auto& ws = connection->ws;
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws.set_option(timeouts);

    auto [accept_error] = co_await ws.async_accept(request, as_result);
    if (accept_error) co_return;

    const auto executor = co_await asio::this_coro::executor;
    connection->record =
        receivers->admit(peer, upgrade.pairing_generation, upgrade.start_sequence, closer_for(executor, connection));
    if (!connection->record) co_return;  // its pairing code was replaced during the handshake
    auto& record = *connection->record;
    connection->rx = &rx;
    // From here on the sender frames and writes everything itself; what the WebSocket layer
    // answers waits in the outbox for the writer.
    ws.next_layer().queue_writes();
    connection->outbox.set_wake([&c = *connection] {
        if (!c.over) c.rx->interrupt();
    });

    asio::co_spawn(executor, watch_stuck_sends(connection), asio::detached);
    // The watchdog holds the connection until its next tick: close the socket now.
    struct EndConnection {
        Connection& c;
        ReceiverRegistry& receivers;
        RoomDelay* room;
        ~EndConnection() {
            if (room) room->leave(c.record->id());
            c.over = true;
            c.rx = nullptr;
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(c.ws).close(ignored);
            receivers.ended(c.record);
        }
    } end_connection{*connection, *receivers, upgrade.room.get()};
    // A failed send means the client went, unless the watchdog or the registry closed it first.
    const auto peer_gone = [&] { record.set_end_reason(EndReason::PeerClosed); };

    // After the handshake every frame goes straight onto the socket, framed here and in
    // the socket writer alike.
    auto& raw = ws.next_layer().next_layer();
    const std::string format =
        render_format_message(upgrade.room ? std::optional(upgrade.room->now()) : std::nullopt,
                              upgrade.codec == ListenCodec::Opus ? std::optional(upgrade.opus_bitrate) : std::nullopt);
    const FrameHeader header(FrameKind::text, format.size());
    const std::array<asio::const_buffer, 2> frame{asio::buffer(header.data(), header.size()), asio::buffer(format)};
    connection->send_started = std::chrono::steady_clock::now();
    if (auto [ec, n] = co_await asio::async_write(raw, frame, as_result); ec) co_return peer_gone();
    connection->send_started.reset();

    // A room that chooses its delay tells a new listener its plan before any chunk.
    if (upgrade.room && upgrade.room->is_automatic()) {
        const RoomDelay::Numbered joined = upgrade.room->join(record.id(), told_for(executor, connection));
        connection->plan_told = joined.number;
        connection->outbox.add_text(render_delay_message(joined.plan));
    }
    // Started after the format message, so that whatever it answers comes after that.
    asio::co_spawn(executor, read_from_client(connection, upgrade.room), asio::detached);
    co_await write_chunks(raw, rx, connection->send_started, connection->record,
                          !peer.timed                          ? ChunkFraming::Plain
                          : upgrade.codec == ListenCodec::Opus ? ChunkFraming::TimedOpus
                                                               : ChunkFraming::Timed,
                          &connection->outbox);
}

}  // namespace loudnest
