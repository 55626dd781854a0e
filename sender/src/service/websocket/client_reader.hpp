#pragma once

#include "service/receivers/receiver_record.hpp"
#include "service/websocket/control_outbox.hpp"
#include "service/websocket/queued_write_socket.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string_view>

namespace loudnest {

using ClientStream = boost::beast::websocket::stream<QueuedWriteSocket>;

// Longer messages end the connection (Close 1009): nothing a listener sends comes near.
inline constexpr std::size_t CLIENT_MESSAGE_LIMIT = 4096;
// More frames than this within one second, or more replies waiting than the outbox may
// hold, and the client is flooding: it is cut off.
inline constexpr int CLIENT_FRAMES_PER_SECOND = 100;
inline constexpr std::size_t OUTBOX_LIMIT = 64 * 1024;

// Reads what the client sends until the connection closes or the client floods it, and
// records which ended it ("peer closed" or "flood") unless the connection ends for another
// reason already. The WebSocket layer answers pings and a Close through the outbox; every
// text message goes to `on_text`, everything else is dropped. Runs on the connection's
// strand, its only reader.
boost::asio::awaitable<void> read_client(ClientStream& ws, ControlOutbox& outbox, ReceiverRecord& record,
                                         std::function<void(std::string_view)> on_text);

}  // namespace loudnest
