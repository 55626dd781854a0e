#pragma once

#include "service/broadcast_ring.hpp"
#include "service/receiver_registry.hpp"
#include "service/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace loudnest {

// A send that stays stuck this long means the client has fallen a whole ring behind.
inline constexpr std::chrono::milliseconds STUCK_SEND_LIMIT{2560};

// Completes the WebSocket handshake on `socket`, sends the format message and then
// every chunk from the upgrade's receiver as one binary message each, until a send
// fails, the client lags or `receivers` closes it. Never reads from the client. The
// connection is listed in `receivers` from the handshake to its end.
boost::asio::awaitable<void> stream_audio(boost::asio::ip::tcp::socket socket, HttpRequest request,
                                          WsUpgrade upgrade, std::shared_ptr<ReceiverRegistry> receivers);

}  // namespace loudnest
