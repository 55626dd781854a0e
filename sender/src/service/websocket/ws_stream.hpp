#pragma once

#include "core/stream_format.hpp"
#include "service/broadcast/broadcast_ring.hpp"
#include "service/http/http_message.hpp"
#include "service/receivers/receiver_registry.hpp"
#include "service/websocket/ws_upgrade.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace loudnest {

// A send stuck for as long as the ring takes to wrap means the client has fallen a whole
// ring behind: it would lag out anyway once the send completed.
inline constexpr std::chrono::milliseconds STUCK_SEND_LIMIT = BROADCAST_CAPACITY * CHUNK_DURATION;

// Completes the WebSocket handshake on `socket`, sends the format message and then
// every chunk from the upgrade's receiver as one binary message each, until a send
// fails, the client lags, closes or floods, or `receivers` closes it. Reads the client
// throughout: pings and a Close are answered, a timed listener's time requests and
// reports too. The connection is listed in `receivers` from the handshake to its end.
boost::asio::awaitable<void> stream_audio(boost::asio::ip::tcp::socket socket, HttpRequest request, WsUpgrade upgrade,
                                          std::shared_ptr<ReceiverRegistry> receivers);

}  // namespace loudnest
