/*
 * Keeps one asynchronous read pending on the socket and sorts each message that arrives: replies
 * by their id, all else into the event list. Handlers run only inside run_until(), which call()
 * and pump() both use, so the containers need no lock. A call sends its command, then runs
 * handlers until its own id shows up among the replies.
 */
#include "json_rpc_socket.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <stdexcept>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace json = boost::json;
using tcp = asio::ip::tcp;

namespace loudnest::e2e {

JsonRpcSocket::JsonRpcSocket(std::uint16_t port, const std::string& path) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), path);
    ws_.read_message_max(64 * 1024 * 1024);
    start_read();
}

JsonRpcSocket::~JsonRpcSocket() {
    boost::system::error_code ignored;
    // Drops the TCP connection without a WebSocket closing handshake, so destruction does not wait
    // for the browser.
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

void JsonRpcSocket::start_read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
        // Any read error counts as closed: no further read starts, and waits in progress end
        // early.
        if (ec) {
            closed_ = true;
            return;
        }
        json::value message = json::parse(beast::buffers_to_string(buffer_.data()));
        // The next read appends to this buffer, so the message just parsed has to be removed
        // first.
        buffer_.consume(buffer_.size());
        json::object& object = message.as_object();
        const auto* id = object.if_contains("id");
        if (id && id->is_number()) {
            replies_[id->to_number<std::int64_t>()] = std::move(object);
        } else {
            events_.push_back(std::move(object));
        }
        start_read();
    });
}

bool JsonRpcSocket::run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    // Checked before the closed flag and the deadline, so a result that is already in counts even
    // then.
    while (!done()) {
        if (closed_ || std::chrono::steady_clock::now() >= deadline) return false;
        // An io_context that ran out of work stays stopped and would return at once without this.
        io_.restart();
        io_.run_one_until(deadline);
    }
    return true;
}

json::value JsonRpcSocket::call(const std::string& method, json::object params, std::chrono::milliseconds limit) {
    const std::int64_t id = next_id_++;
    const std::string text =
        json::serialize(json::object{{"id", id}, {"method", method}, {"params", std::move(params)}});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool written = false;
    beast::error_code write_error;
    ws_.text(true);
    ws_.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
        written = true;
        write_error = ec;
    });
    if (!run_until([&] { return written; }, deadline) || write_error) throw std::runtime_error("cannot send " + method);
    // Events and replies to other ids that arrive meanwhile are stored, not lost.
    if (!run_until([&] { return replies_.contains(id); }, deadline)) {
        if (closed_) throw std::runtime_error("the browser closed its socket before answering " + method);
        throw std::runtime_error("no answer to " + method);
    }
    json::object reply = std::move(replies_[id]);
    replies_.erase(id);
    // DevTools sends an object with its message inside; BiDi sends an error code with "message"
    // beside it.
    if (const auto* error = reply.if_contains("error")) {
        const auto* message = reply.if_contains("message");
        throw std::runtime_error(method + " failed: " + json::serialize(*error) +
                                 (message ? " " + json::serialize(*message) : std::string()));
    }
    // A reply without "result" yields null.
    return std::move(reply["result"]);
}

void JsonRpcSocket::pump(std::chrono::milliseconds duration) {
    // The condition never holds, so only the deadline or a closed socket ends the wait.
    run_until([] { return false; }, std::chrono::steady_clock::now() + duration);
}

}  // namespace loudnest::e2e
