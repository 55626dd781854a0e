#include "support/http_client.hpp"
#include "support/running_sender_test.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace loudnest::test {
namespace {

const std::string kFormat = R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20})";

using WebSocketTest = RunningSenderTest;

TEST_F(WebSocketTest, HandshakeOutcomes) {
    start({"--input", "mock"});
    const std::string token = sender_->token();
    std::string other_case = token;
    other_case[0] = std::isupper(static_cast<unsigned char>(token[0])) ? std::tolower(token[0]) : std::toupper(token[0]);
    if (other_case == token) other_case[0] = token[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    const Case cases[] = {
        {"no query", "/ws", 400},
        {"no token", "/ws?x=1", 400},
        {"token twice", "/ws?token=" + token + "&token=" + token, 400},
        {"empty token", "/ws?token=", 401},
        {"wrong token", "/ws?token=AAAAAAAAAAAAAAAAAAAAAAAA", 401},
        {"letter case differs", "/ws?token=" + other_case, 401},
        {"right token, other parameters ignored", "/ws?a=b&token=" + token + "&c", 101},
        {"percent-encoded token", "/ws?token=%" + [&] { char b[3]; std::snprintf(b, 3, "%02X", token[0]); return std::string(b); }() + token.substr(1), 101},
    };
    for (const auto& c : cases) EXPECT_EQ(ws_handshake_status(port_, c.target), c.status) << c.name;

    // Not an upgrade: refused for that reason before the token is looked at.
    for (const std::string& target : {ws_target(), std::string("/ws?token=wrong")}) {
        const HttpReply plain = http_request(port_, "GET", target);
        EXPECT_EQ(plain.status, 400) << target;
        EXPECT_FALSE(plain.body.empty());
    }
    const HttpReply bad_version = http_request(port_, "GET", ws_target(),
                                               {{"Connection", "Upgrade"}, {"Upgrade", "websocket"},
                                                {"Sec-WebSocket-Version", "12"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(bad_version.status, 400);
    const HttpReply wrong = http_request(port_, "GET", "/ws?token=wrong",
                                         {{"Connection", "keep-alive, Upgrade"}, {"Upgrade", "websocket"},
                                          {"Sec-WebSocket-Version", "13"}, {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, "");
    EXPECT_EQ(http_request(port_, "POST", ws_target()).status, 405);

    // A proper handshake that cannot be upgraded is told so before its token is looked at.
    const std::string upgrade_headers =
        "Connection: Upgrade, close\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::pair<const char*, std::string> unupgradable[] = {
        {"HTTP/1.0", "GET " + ws_target() + " HTTP/1.0\r\nHost: x\r\n" + upgrade_headers + key + "\r\n"},
        {"no Host", "GET /ws?token=wrong HTTP/1.1\r\n" + upgrade_headers + key + "\r\n"},
        {"over-long key", "GET " + ws_target() + " HTTP/1.1\r\nHost: x\r\n" + upgrade_headers +
                              "Sec-WebSocket-Key: " + std::string(40, 'A') + "\r\n\r\n"},
    };
    for (const auto& [name, request] : unupgradable) {
        const std::string reply = raw_exchange(port_, request, std::chrono::seconds(5));
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 426") || reply.starts_with("HTTP/1.0 426")) << name << ": " << reply;
    }
}

TEST_F(WebSocketTest, FormatMessageThenChunksFromTheMockSource) {
    start({"--input", "mock"});
    WsClient client(port_, ws_target());
    const auto format = client.read();
    ASSERT_TRUE(format);
    EXPECT_FALSE(format->binary);
    EXPECT_EQ(format->data, kFormat);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        const auto chunk = client.read();
        ASSERT_TRUE(chunk) << i;
        ASSERT_TRUE(chunk->binary);
        ASSERT_EQ(chunk->data.size(), 7680u);
    }
    // Paced by the 20 ms clock, not sent in a burst (loose bound, not a timing test).
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    // Messages from the client change nothing.
    client.send_text("hello");
    client.send_binary(std::string(100, '\0'));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.read());
}

TEST_F(WebSocketTest, BytesReceivedEqualBytesWrittenIntoStdin) {
    start({"--input", "stdin"}, true);
    WsClient client(port_, ws_target());
    ASSERT_EQ(client.read()->data, kFormat);
    std::string input(7680 * 40 + 123, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 31 + i / 7680) & 0xFF);
    std::thread writer([&] {
        for (std::size_t at = 0; at < input.size(); at += 1000) {
            sender_->write_stdin(input.data() + at, std::min<std::size_t>(1000, input.size() - at));
        }
        sender_->close_stdin();
    });
    std::string received;
    for (int i = 0; i < 40; ++i) {
        const auto chunk = client.read();
        ASSERT_TRUE(chunk) << i;
        received += chunk->data;
    }
    writer.join();
    EXPECT_EQ(received, input.substr(0, 7680 * 40));
    EXPECT_FALSE(client.read(std::chrono::milliseconds(300))) << "the partial chunk is never sent";
}

TEST_F(WebSocketTest, TestToneInterleavesAndStops) {
    start({"--input", "stdin"}, true);
    WsClient client(port_, ws_target());
    ASSERT_EQ(client.read()->data, kFormat);
    EXPECT_EQ(http_request(port_, "POST", "/test-tone/on").status, 303);
    const std::string silence(7680, '\0');
    int tone = 0, captured = 0;
    for (int i = 0; i < 10; ++i) sender_->write_stdin(silence.data(), silence.size());
    while (captured < 10 || tone < 10) {
        const auto chunk = client.read();
        ASSERT_TRUE(chunk);
        ASSERT_EQ(chunk->data.size(), 7680u);
        (chunk->data == silence ? captured : tone)++;
    }
    const HttpReply off = http_request(port_, "POST", "/test-tone/off");
    EXPECT_EQ(off.status, 303);
    EXPECT_EQ(off.headers.at("location"), "/");
    // Drain what was already on its way, then nothing but captured audio.
    while (client.read(std::chrono::milliseconds(200))) {
    }
    sender_->write_stdin(silence.data(), silence.size());
    const auto after = client.read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->data, silence);
    EXPECT_FALSE(client.read(std::chrono::milliseconds(200)));
}

TEST_F(WebSocketTest, StalledClientIsDroppedWhileOthersGetEveryChunk) {
    start({"--input", "stdin"}, true);
    WsClient stalled(port_, ws_target());
    WsClient healthy(port_, ws_target());
    ASSERT_EQ(healthy.read()->data, kFormat);
    // Feed well past the ring and the socket buffers; the healthy client reads everything.
    constexpr int kChunks = 2500;  // 19 MB, more than loopback socket buffers hold
    std::string chunk(7680, '\0');
    std::thread writer([&] {
        for (int i = 0; i < kChunks; ++i) {
            std::memcpy(chunk.data(), &i, sizeof i);
            sender_->write_stdin(chunk.data(), chunk.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < kChunks; ++i) {
        const auto message = healthy.read();
        ASSERT_TRUE(message) << "chunk " << i;
        int index;
        std::memcpy(&index, message->data.data(), sizeof index);
        ASSERT_EQ(index, i);
    }
    writer.join();
    EXPECT_TRUE(stalled.wait_closed(std::chrono::seconds(30)));
}

TEST_F(WebSocketTest, ClientResetMidStreamLeavesTheServiceHealthy) {
    start({"--input", "mock"});
    for (int round = 0; round < 5; ++round) {
        WsClient client(port_, ws_target());
        ASSERT_TRUE(client.read());
        ASSERT_TRUE(client.read());
        client.reset();
    }
    WsClient after(port_, ws_target());
    EXPECT_EQ(after.read()->data, kFormat);
    EXPECT_EQ(after.read()->data.size(), 7680u);
    EXPECT_EQ(http_request(port_, "GET", "/health").status, 200);
}

}  // namespace
}  // namespace loudnest::test
