#pragma once

#include "common/error.hpp"
#include "service/server/app_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace loudnest {

// What the HTTP service needs to run: the bound listener and the state its routes read.
struct ServerRuntime {
    boost::asio::ip::tcp::acceptor listener;
    SharedAppState app;
};

// Binds 0.0.0.0:port with address reuse and a backlog of 128.
Result<boost::asio::ip::tcp::acceptor> bind_listener(const boost::asio::any_io_executor& executor, std::uint16_t port);

// Accepts connections for ever, each served by its own task. An accept error never
// ends it: errors of one incoming connection are skipped, others pause for a second.
boost::asio::awaitable<Result<void>> serve_server(ServerRuntime server);

}  // namespace loudnest
