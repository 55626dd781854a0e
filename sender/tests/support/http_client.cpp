/*
 * Blocking HTTP and WebSocket clients with which tests talk to a server over real TCP sockets. The
 * free functions open a connection of their own for one exchange and drop it on return, while
 * WsClient keeps one connection together with its io_context. No thread runs that io_context, so a
 * pending read advances only while a WsClient call drives it, and calls on one client must not
 * overlap. Reads, wait_closed and ping_pong share Impl::next, so a message consumed by one of them
 * is gone for the others.
 */
#include "support/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace loudnest::test {
namespace {

const std::string LOOPBACK = "127.0.0.1";

// Bounds the plain recv() calls below.
void set_receive_timeout(tcp::socket& socket, std::chrono::milliseconds limit) {
    timeval tv{};
    // Splits the limit into whole seconds and the rest in microseconds: 1500 ms gives tv_sec 1 and
    // tv_usec 500000. A limit of zero would mean no timeout at all to the socket option.
    tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Takes a literal IP address, since make_address does not resolve names; a bad address or a
// refused connection throws.
tcp::socket connect(asio::io_context& io, std::uint16_t port, const std::string& host = LOOPBACK) {
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address(host), port));
    set_receive_timeout(socket, std::chrono::seconds(10));
    return socket;
}

std::string lower(std::string text) {
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    return http_request(LOOPBACK, port, method, target, headers);
}

HttpReply http_request(const std::string& host, std::uint16_t port, const std::string& method,
                       const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers) {
    asio::io_context io;
    tcp::socket socket = connect(io, port, host);
    http::request<http::string_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, host + ":" + std::to_string(port));
    request.set(http::field::connection, "close");
    // Since set replaces a field, a caller's header can override Host or Connection, and a name
    // given twice keeps its last value.
    for (const auto& [name, value] : headers) request.set(name, value);
    request.prepare_payload();
    http::write(socket, request);

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // A reply to HEAD may announce a Content-Length without sending a body; without this the read
    // would wait for bytes that never come.
    parser.skip(method == "HEAD");
    parser.body_limit(64 * 1024 * 1024);
    http::read(socket, buffer, parser);
    const auto& response = parser.get();
    HttpReply reply;
    reply.status = static_cast<int>(response.result_int());
    // A header that occurs several times in the reply keeps only its last value in the map.
    for (const auto& field : response)
        reply.headers[lower(std::string(field.name_string()))] = std::string(field.value());
    reply.body = response.body();
    return reply;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes, std::chrono::milliseconds limit) {
    asio::io_context io;
    tcp::socket socket = connect(io, port);
    set_receive_timeout(socket, limit);
    boost::system::error_code ec;
    // The error is taken but not thrown, because a server may close before it has read everything
    // and its reply is still wanted.
    asio::write(socket, asio::buffer(bytes), ec);
    std::string reply;
    char buffer[4096];
    for (;;) {
        // Plain recv: it honours the receive timeout, where asio would poll on.
        const ssize_t got = ::recv(socket.native_handle(), buffer, sizeof buffer, 0);
        // Zero is the server's end of stream, and a negative result a timeout or an error; either
        // way what has arrived so far is returned.
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
}

// Reads run asynchronously so that a timed-out read stays pending and is simply
// continued by the next call: a WebSocket read cannot be abandoned half-way.
struct WsClient::Impl {
    // Declared before the stream so that it is destroyed after it.
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer buffer;
    // True from the start of a read until next() has reported its result; it prevents a second
    // async_read on the stream while one is running.
    bool pending = false;
    std::optional<boost::system::error_code> done;

    // Returns nothing when the time ran out, otherwise the finished read's error code, which is
    // falsy for a complete message.
    std::optional<boost::system::error_code> next(std::chrono::milliseconds limit) {
        if (!pending) {
            pending = true;
            done.reset();
            // Cleared only for a new read: a continued one may already have part of its message in
            // here, and a finished message stays readable until then.
            buffer.clear();
            ws.async_read(buffer, [this](boost::system::error_code ec, std::size_t) { done = ec; });
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            // An io_context that ran out of work stays stopped, and run_one_until would then
            // return at once without running anything.
            io.restart();
            io.run_one_until(deadline);
        }
        if (!done) return std::nullopt;
        pending = false;
        return done;
    }
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const std::string& user_agent)
    : WsClient(LOOPBACK, port, target, user_agent) {}

WsClient::WsClient(const std::string& host, std::uint16_t port, const std::string& target,
                   const std::string& user_agent)
    : impl_(new Impl) {
    try {
        impl_->ws.next_layer() = connect(impl_->io, port, host);
        if (!user_agent.empty()) {
            // The decorator is applied when the handshake builds its request, so it has to be set
            // before that call.
            impl_->ws.set_option(websocket::stream_base::decorator(
                [user_agent](websocket::request_type& request) { request.set(http::field::user_agent, user_agent); }));
        }
        impl_->ws.handshake(host + ":" + std::to_string(port), target);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so impl_ has to be
        // freed here.
        delete impl_;
        throw;
    }
}

WsClient::~WsClient() { delete impl_; }

std::optional<WsMessage> WsClient::read(std::chrono::milliseconds limit) {
    const auto ec = impl_->next(limit);
    // Both a timeout and a failed read give nothing; only the timeout leaves a read pending that a
    // later call can still finish.
    if (!ec || *ec) return std::nullopt;
    return WsMessage{impl_->ws.got_binary(), beast::buffers_to_string(impl_->buffer.data())};
}

bool WsClient::wait_closed(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Worked out anew for each read, so that a stream of messages cannot stretch the limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const auto ec = impl_->next(left);
        if (!ec) return false;
        if (*ec) return true;
    }
}

void WsClient::send_text(const std::string& text) {
    // The text or binary mode sticks to the stream, so each send sets it anew.
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text));
}

void WsClient::send_binary(const std::string& data) {
    impl_->ws.binary(true);
    impl_->ws.write(asio::buffer(data));
}

bool WsClient::ping_pong(const std::string& payload, std::chrono::milliseconds limit) {
    bool answered = false;
    // Beast calls this from inside a read. It refers to locals of this function, so it is removed
    // again before returning.
    impl_->ws.control_callback([&](websocket::frame_type kind, beast::string_view data) {
        if (kind == websocket::frame_type::pong && data == payload) answered = true;
    });
    impl_->ws.ping(websocket::ping_data(payload.c_str()));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!answered) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        // A pong does not complete a read, so next() would sit out its whole limit; slices of at
        // most 20 ms let the loop notice the answer soon.
        if (const auto ec = impl_->next(std::min(left, std::chrono::milliseconds(20))); ec && *ec) break;
    }
    impl_->ws.control_callback();
    return answered;
}

bool WsClient::close(std::chrono::milliseconds limit) {
    std::optional<boost::system::error_code> closed;
    impl_->ws.async_close(websocket::close_code::normal, [&](boost::system::error_code ec) { closed = ec; });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        impl_->io.restart();
        impl_->io.run_one_until(deadline);
    }
    // Empty means the time ran out, and a set error code means the closing handshake failed.
    return closed && !*closed;
}

void WsClient::reset() {
    // Lingering for zero seconds makes close discard unsent data and send a reset in place of the
    // orderly shutdown.
    linger option{1, 0};
    auto& socket = impl_->ws.next_layer();
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_LINGER, &option, sizeof option);
    boost::system::error_code ignored;
    socket.close(ignored);
}

int ws_handshake_status(std::uint16_t port, const std::string& target) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer() = connect(io, port);
    websocket::response_type response;
    boost::system::error_code ec;
    // A refused upgrade is reported through ec, yet the response is filled in, so the status comes
    // from there and nothing is thrown.
    ws.handshake(response, "127.0.0.1:" + std::to_string(port), target, ec);
    return static_cast<int>(response.result_int());
}

}  // namespace loudnest::test
