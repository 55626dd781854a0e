#pragma once

#include "service/broadcast_ring.hpp"
#include "service/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>

namespace loudnest {

// A send that stays stuck this long means the client has fallen a whole ring behind.
inline constexpr std::chrono::milliseconds STUCK_SEND_LIMIT{2560};

// Completes the WebSocket handshake on `socket`, sends the format message and then
// every chunk from `rx` as one binary message each, until a send fails or the
// client lags. Never reads from the client.
boost::asio::awaitable<void> stream_audio(boost::asio::ip::tcp::socket socket, HttpRequest request,
                                          BroadcastReceiver rx);

}  // namespace loudnest
