#pragma once

#include "service/broadcast/broadcast_ring.hpp"
#include "service/http/http_message.hpp"
#include "service/server/app_state.hpp"
#include "service/websocket/ws_upgrade.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

namespace loudnest {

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
