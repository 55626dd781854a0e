#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace loudnest::test {

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// One request to 127.0.0.1:port over a fresh connection.
HttpReply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& headers = {});
// The same to `host` (an IP address), e.g. a sender in a network namespace of the test's.
HttpReply http_request(const std::string& host, std::uint16_t port, const std::string& method,
                       const std::string& target, const std::vector<std::pair<std::string, std::string>>& headers = {});

// Sends raw bytes and returns whatever comes back until the server closes or the time runs out.
std::string raw_exchange(std::uint16_t port, const std::string& bytes,
                         std::chrono::milliseconds limit = std::chrono::seconds(5));

struct WsMessage {
    bool binary = false;
    std::string data;
};

// A real WebSocket client, over loopback unless given a host.
class WsClient {
public:
    // `user_agent`, when given, is sent as the handshake's User-Agent header.
    WsClient(std::uint16_t port, const std::string& target, const std::string& user_agent = {});
    WsClient(const std::string& host, std::uint16_t port, const std::string& target,
             const std::string& user_agent = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // The next message; nothing when the connection ended or the time ran out.
    std::optional<WsMessage> read(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Whether the server has closed the connection (reads until end, within the limit).
    bool wait_closed(std::chrono::milliseconds limit);
    void send_text(const std::string& text);
    void send_binary(const std::string& data);
    // Sends a ping, then reads (dropping messages) until the pong with the same payload came.
    bool ping_pong(const std::string& payload, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // The closing handshake from this side: true when the server's Close came back in time.
    bool close(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Drops the connection with a TCP reset.
    void reset();

private:
    struct Impl;
    Impl* impl_;
};

// The handshake status for a /ws target when the upgrade is refused, else 101.
int ws_handshake_status(std::uint16_t port, const std::string& target);

}  // namespace loudnest::test
