#pragma once

#include "service/websocket/control_outbox.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <string>
#include <utility>

namespace loudnest {

// A connection's socket as its WebSocket layer sees it. Reads come from the socket. Writes
// go straight to it until queue_writes(), that is during the handshake; after that every
// write (a pong, a Close) is queued whole in the outbox for the connection's one writer,
// and completes at once.
class QueuedWriteSocket {
public:
    using socket_type = boost::asio::ip::tcp::socket;
    using executor_type = socket_type::executor_type;
    using next_layer_type = socket_type;

    QueuedWriteSocket(socket_type socket, ControlOutbox& outbox) : socket_(std::move(socket)), outbox_(outbox) {}

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    socket_type& next_layer() noexcept { return socket_; }
    const socket_type& next_layer() const noexcept { return socket_; }

    void queue_writes() { queued_ = true; }

    template <typename Buffers, typename Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return socket_.async_read_some(buffers, std::forward<Token>(token));
    }

    template <typename Buffers, typename Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                if (!queued_) {
                    socket_.async_write_some(buffers, std::move(handler));
                    return;
                }
                std::string bytes(boost::asio::buffer_size(buffers), '\0');
                boost::asio::buffer_copy(boost::asio::buffer(bytes), buffers);
                outbox_.add_frames(bytes);
                const auto executor = boost::asio::get_associated_executor(handler, socket_.get_executor());
                boost::asio::post(executor, [handler = std::move(handler), n = bytes.size()]() mutable {
                    std::move(handler)(boost::system::error_code{}, n);
                });
            },
            token, buffers);
    }

    // After the closing handshake: the connection's writer sends the Close and then
    // closes the socket, so there is nothing to tear down here.
    template <typename Handler>
    friend void async_teardown(boost::beast::role_type, QueuedWriteSocket& socket, Handler&& handler) {
        const auto executor = boost::asio::get_associated_executor(handler, socket.get_executor());
        boost::asio::post(executor, [handler = std::forward<Handler>(handler)]() mutable {
            std::move(handler)(boost::system::error_code{});
        });
    }
    friend void teardown(boost::beast::role_type, QueuedWriteSocket&, boost::system::error_code& error) { error = {}; }

private:
    socket_type socket_;
    ControlOutbox& outbox_;
    bool queued_ = false;
};

}  // namespace loudnest
