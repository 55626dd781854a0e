#pragma once

#include "service/app_state.hpp"
#include "service/broadcast_ring.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace loudnest {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The request is a valid WebSocket handshake with the right token: upgrade it and
// stream to this receiver, which is already subscribed.
struct WsUpgrade {
    BroadcastReceiver rx;
    std::uint64_t pairing_generation = 0;  // of the token it presented
    std::uint64_t start_sequence = 0;  // the ring's count of chunks sent when it subscribed
    std::optional<std::chrono::milliseconds> listen_delay;  // the room's delay, for a timed stream
    ListenCodec codec = ListenCodec::Pcm;  // Opus only on a timed stream
    std::uint32_t opus_bitrate = 0;  // bit/s of the room's encoder
};

using RouteOutcome = std::variant<HttpResponse, WsUpgrade>;

struct RequestContext {
    bool from_this_computer = false;  // loopback, or one of this computer's own addresses
    boost::asio::any_io_executor executor;  // where the connection's wake-ups run
};

// Answers one request from the shared state. Pure apart from reading the live
// statistics, the status file, the receivers and the test-tone flag, switching the
// flag, and counting refused handshakes.
RouteOutcome route_request(const HttpRequest& request, const AppState& state, const RequestContext& context);

}  // namespace loudnest
