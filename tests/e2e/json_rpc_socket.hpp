#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace loudnest::e2e {

// A WebSocket to a browser on 127.0.0.1 that carries JSON commands, each answered by a
// message with the same "id", and events (messages without one) between them. The DevTools
// protocol and WebDriver BiDi both speak this way. Nothing runs in the background: messages
// are read only while a call, run_until() or pump() runs, on the caller's thread.
class JsonRpcSocket {
public:
    JsonRpcSocket(std::uint16_t port, const std::string& path);
    ~JsonRpcSocket();
    JsonRpcSocket(const JsonRpcSocket&) = delete;
    JsonRpcSocket& operator=(const JsonRpcSocket&) = delete;

    // The reply's "result"; throws when the reply has an "error", the socket closed or the
    // time ran out.
    boost::json::value call(const std::string& method, boost::json::object params,
                            std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads messages until `done` holds (true) or the socket closes or the deadline passes (false).
    bool run_until(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
    // Reads messages for a while.
    void pump(std::chrono::milliseconds duration);

    // Every event so far, in arrival order.
    const std::vector<boost::json::object>& events() const { return events_; }

private:
    void start_read();

    boost::asio::io_context io_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer buffer_;
    bool closed_ = false;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, boost::json::object> replies_;
    std::vector<boost::json::object> events_;
};

}  // namespace loudnest::e2e
