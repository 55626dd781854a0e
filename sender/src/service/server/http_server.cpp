/*
 * Accepts TCP connections and serves HTTP requests on them until the peer leaves, a request is
 * refused or one becomes a WebSocket. bind_listener opens the port; serve_server then spawns one
 * serve_connection coroutine per socket, each on its own strand. For each request the coroutine
 * gathers the raw head, checks it, lets Beast parse from the same buffer and hands the result to
 * route_request. What comes back is either a response to write or an upgrade, which takes the
 * socket away to stream_audio.
 */
#include "service/server/http_server.hpp"

#include "core/log.hpp"
#include "service/http/http_version.hpp"
#include "service/http/request_framing.hpp"
#include "service/server/router.hpp"
#include "service/support/awaitable_result.hpp"
#include "service/websocket/ws_stream.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace loudnest {
namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
constexpr std::uint32_t kHeaderLimit = 8 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;  // no route reads a body

// Makes an IPv4 peer seen through an IPv6 socket compare equal to the same plain IPv4 address.
asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

// The printed "Local service" address is the LAN one, and a browser on this computer that
// opens it connects from that same address, not from loopback. The kernel drops packets
// from outside that claim a local source address.
bool from_this_computer(const tcp::socket& socket) {
    boost::system::error_code error;
    const auto peer = unmapped(socket.remote_endpoint(error).address());
    if (error) return false;
    if (peer.is_loopback()) return true;
    const auto local = unmapped(socket.local_endpoint(error).address());
    return !error && peer == local;
}

// The request itself was bad, as opposed to the connection ending or timing out.
bool is_parse_error(const boost::system::error_code& ec) {
    // Beast's HTTP errors share one category, so comparing categories keeps out socket errors and
    // timeouts; the two codes excluded mean that the peer stopped sending.
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

http::status status_for_parse_error(const boost::system::error_code& ec) {
    if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    return http::status::bad_request;
}

enum class HeadRead { complete, too_large, ended };

// Fills `buffer` until it holds the whole head of the next request, so that the raw lines can be
// checked before the parser folds them; `head_size` is where the body (or the next request) starts.
asio::awaitable<HeadRead> read_request_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                            std::size_t& head_size) {
    constexpr std::string_view end_of_head = "\r\n\r\n";
    std::size_t searched = 0;
    for (;;) {
        // Bytes left over from the previous request are searched first: a pipelined head may
        // already be complete without a read.
        const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (const auto at = data.find(end_of_head, searched); at != std::string_view::npos) {
            head_size = at + end_of_head.size();
            co_return HeadRead::complete;
        }
        if (buffer.size() >= kHeaderLimit) co_return HeadRead::too_large;
        // The last three bytes are searched again, as the blank line may be split between reads:
        // with 100 bytes held, the search resumes at 97.
        searched = buffer.size() < end_of_head.size() ? 0 : buffer.size() - (end_of_head.size() - 1);
        // Asks for no more than what is left of the limit; a head that fills it exactly is still
        // found on the next round, before the size check.
        auto [error, got] = co_await stream.async_read_some(buffer.prepare(kHeaderLimit - buffer.size()), as_result);
        if (error) co_return HeadRead::ended;
        buffer.commit(got);
    }
}

asio::awaitable<void> refuse(beast::tcp_stream& stream, http::status status) {
    HttpResponse refusal(status, HTTP_1_1);
    // The caller closes the connection next, so the header says so and the write's result is
    // dropped.
    refusal.set(http::field::connection, "close");
    refusal.prepare_payload();
    co_await http::async_write(stream, refusal, as_result);
}

asio::awaitable<void> serve_connection(tcp::socket socket, SharedAppState state) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // Taken before the socket moves into the stream; the executor is the connection's own strand.
    const RequestContext context{from_this_computer(socket), socket.get_executor()};

    beast::tcp_stream stream(std::move(socket));
    // Lives outside the loop: it may hold the start of the next request.
    beast::flat_buffer buffer;
    for (;;) {
        // A Beast parser reads one message, so each request gets a new one.
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        // One deadline for the whole request, the wait for its first byte included: an idle
        // kept-alive connection ends after 30 s.
        stream.expires_after(kRequestTimeout);
        const auto close = [&] { stream.socket().shutdown(tcp::socket::shutdown_both, ignored); };
        std::size_t head_size = 0;
        const HeadRead head = co_await read_request_head(stream, buffer, head_size);
        if (head != HeadRead::complete) {
            if (head == HeadRead::too_large) co_await refuse(stream, http::status::request_header_fields_too_large);
            close();
            co_return;
        }
        if (has_folded_header_line({static_cast<const char*>(buffer.data().data()), head_size})) {
            co_await refuse(stream, http::status::bad_request);
            close();
            co_return;
        }
        auto [read_error, header_bytes] = co_await http::async_read_header(stream, buffer, parser, as_result);
        // Checked before the body is read, as this header decides where the body ends.
        if (!read_error && !transfer_encoding_is_acceptable(parser.get().base())) {
            co_await refuse(stream, http::status::bad_request);
            close();
            co_return;
        }
        if (!read_error)
            std::tie(read_error, std::ignore) = co_await http::async_read(stream, buffer, parser, as_result);
        if (read_error) {
            // A timeout or a lost peer gets no answer, only the close.
            if (is_parse_error(read_error)) co_await refuse(stream, status_for_parse_error(read_error));
            close();
            co_return;
        }
        HttpRequest request = parser.release();
        RouteOutcome outcome = route_request(request, *state, context);
        if (auto* upgrade = std::get_if<WsUpgrade>(&outcome)) {
            // An audio stream may last far longer than a request; the request's deadline must not
            // reach it.
            stream.expires_never();
            co_await stream_audio(stream.release_socket(), std::move(request), std::move(*upgrade), state->receivers);
            co_return;
        }
        auto& response = std::get<HttpResponse>(outcome);
        const bool keep_alive = request.keep_alive();
        response.keep_alive(keep_alive);
        // The write gets its own 30 s, whatever the read used up.
        stream.expires_after(kRequestTimeout);
        auto [write_error, written] = co_await http::async_write(stream, response, as_result);
        if (write_error || !keep_alive) {
            stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            co_return;
        }
    }
}

bool concerns_one_connection(const boost::system::error_code& ec) {
    return ec == asio::error::connection_refused || ec == asio::error::connection_aborted ||
           ec == asio::error::connection_reset;
}

}  // namespace

Result<tcp::acceptor> bind_listener(const asio::any_io_executor& executor, std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    const auto fail = [&](const boost::system::error_code& ec) {
        return Error("failed to bind 0.0.0.0:" + std::to_string(port), os_error_text(ec.value()),
                     ErrorKind::BindFailed);
    };
    tcp::acceptor acceptor(executor);
    boost::system::error_code ec;
    if (acceptor.open(endpoint.protocol(), ec); ec) return fail(ec);
    // Takes effect only when set before bind.
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec);
    if (acceptor.bind(endpoint, ec); ec) return fail(ec);
    if (acceptor.listen(128, ec); ec) return fail(ec);
    return acceptor;
}

asio::awaitable<Result<void>> serve_server(ServerRuntime server) {
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (;;) {
        // The strand runs one connection's handlers one at a time, even if several threads run the
        // context.
        auto [ec, socket] =
            co_await server.listener.async_accept(asio::make_strand(server.listener.get_executor()), as_result);
        if (!ec) {
            // Fetched first: the order in which arguments are evaluated is not fixed, and the
            // socket is moved in the same call.
            const auto executor = socket.get_executor();
            asio::co_spawn(executor, serve_connection(std::move(socket), server.app), asio::detached);
            continue;
        }
        if (ec == asio::error::operation_aborted) co_return Error("listener closed", ec.message());
        // That client is gone, but the listener is unharmed, so the next accept needs no pause.
        if (concerns_one_connection(ec)) continue;
        log_line("accept failed: " + ec.message() + "; retrying in 1 s");
        // An error such as no free file descriptors would recur at once; without the pause the
        // loop would spin and flood the log.
        pause.expires_after(std::chrono::seconds(1));
        co_await pause.async_wait(as_result);
    }
}

}  // namespace loudnest
