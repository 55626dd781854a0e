/*
 * Connects WebSocket clients to a running sender and checks the handshake, the audio stream, the
 * timing extension and how connections end. A test calls start() first, since the token in the
 * target comes from that process; the mock source then produces audio by itself, while with stdin
 * the test decides when a chunk exists. A client first receives a text message describing the
 * format, compared with kFormat, and then binary chunks, which carry a 16-byte header on the timed
 * stream. Why a connection ended is read back over HTTP from /receivers.
 */
#include "support/http_client.hpp"
#include "support/running_sender_test.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <thread>

namespace loudnest::test {
namespace {

// The whole text is compared, so key order and spacing matter. It also fixes the chunk size used
// throughout: 20 ms at 48000 Hz is 960 frames, and 960 frames of 2 channels with 4 bytes per
// sample make 7680 bytes.
const std::string kFormat = R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20})";

using WebSocketTest = RunningSenderTest;

TEST_F(WebSocketTest, HandshakeOutcomes) {
    start({"--input", "mock"});
    const std::string token = sender_->token();
    std::string other_case = token;
    other_case[0] =
        std::isupper(static_cast<unsigned char>(token[0])) ? std::tolower(token[0]) : std::toupper(token[0]);
    // A digit has no other case and comes through unchanged, so it is replaced by a different
    // digit; otherwise this case would send the right token and get 101.
    if (other_case == token) other_case[0] = token[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    // A token that is missing or given twice makes the request malformed (400); one that is
    // present once but does not match is refused as unauthorized (401).
    const Case cases[] = {
        {"no query", "/ws", 400},
        {"no token", "/ws?x=1", 400},
        {"token twice", "/ws?token=" + token + "&token=" + token, 400},
        {"empty token", "/ws?token=", 401},
        {"wrong token", "/ws?token=AAAAAAAAAAAAAAAAAAAAAAAA", 401},
        {"letter case differs", "/ws?token=" + other_case, 401},
        {"right token, other parameters ignored", "/ws?a=b&token=" + token + "&c", 101},
        {"percent-encoded token",
         "/ws?token=%" +
             [&] {
                 char b[3];
                 // Two hex digits and the terminating zero fill the three bytes: a token starting
                 // with 'A' is sent as %41 and the rest as it is. The 101 shows that the value is
                 // decoded before it is compared.
                 std::snprintf(b, 3, "%02X", token[0]);
                 return std::string(b);
             }() +
             token.substr(1),
         101},
    };
    for (const auto& c : cases) EXPECT_EQ(ws_handshake_status(port_, c.target), c.status) << c.name;

    // Not an upgrade: refused for that reason before the token is looked at.
    for (const std::string& target : {ws_target(), std::string("/ws?token=wrong")}) {
        const HttpReply plain = http_request(port_, "GET", target);
        EXPECT_EQ(plain.status, 400) << target;
        EXPECT_FALSE(plain.body.empty());
    }
    // The token is right here, so the 400 can only come from the unsupported version 12.
    const HttpReply bad_version = http_request(port_, "GET", ws_target(),
                                               {{"Connection", "Upgrade"},
                                                {"Upgrade", "websocket"},
                                                {"Sec-WebSocket-Version", "12"},
                                                {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(bad_version.status, 400);
    // This handshake is well formed, with Upgrade as one item of the Connection list, so the
    // sender gets as far as the token and answers 401.
    const HttpReply wrong = http_request(port_, "GET", "/ws?token=wrong",
                                         {{"Connection", "keep-alive, Upgrade"},
                                          {"Upgrade", "websocket"},
                                          {"Sec-WebSocket-Version", "13"},
                                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.body, "");
    EXPECT_EQ(http_request(port_, "POST", ws_target()).status, 405);

    // A proper handshake that cannot be upgraded is told so before its token is looked at.
    const std::string upgrade_headers =
        "Connection: Upgrade, close\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    // The request without a Host also has a wrong token. Its 426 instead of 401 is what shows the
    // order of the two checks; the other two carry the right token.
    const std::pair<const char*, std::string> unupgradable[] = {
        {"HTTP/1.0", "GET " + ws_target() + " HTTP/1.0\r\nHost: x\r\n" + upgrade_headers + key + "\r\n"},
        {"no Host", "GET /ws?token=wrong HTTP/1.1\r\n" + upgrade_headers + key + "\r\n"},
        {"over-long key", "GET " + ws_target() + " HTTP/1.1\r\nHost: x\r\n" + upgrade_headers +
                              "Sec-WebSocket-Key: " + std::string(40, 'A') + "\r\n\r\n"},
    };
    for (const auto& [name, request] : unupgradable) {
        const std::string reply = raw_exchange(port_, request, std::chrono::seconds(5));
        // Either version is accepted in the status line, as one of the requests is itself
        // HTTP/1.0.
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
    // Fifty chunks of 20 ms are one second of audio, so the 700 ms asked for below leaves room for
    // chunks that were already waiting.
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
    // Audio has to keep arriving after both kinds of client message.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(client.read());
}

TEST_F(WebSocketTest, BytesReceivedEqualBytesWrittenIntoStdin) {
    start({"--input", "stdin"}, true);
    WsClient client(port_, ws_target());
    ASSERT_EQ(client.read()->data, kFormat);
    // Forty whole chunks and 123 bytes over, which never grow into a chunk of their own.
    std::string input(7680 * 40 + 123, '\0');
    // 7680 * 31 is a multiple of 256, so i * 31 alone would give identical chunks. Adding the
    // chunk number makes neighbours differ, and a lost, repeated or swapped chunk shows in the
    // comparison.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 31 + i / 7680) & 0xFF);
    // Writing on a second thread lets the test read at the same time, so a full pipe cannot hold
    // up both sides.
    std::thread writer([&] {
        // Writes of 1000 bytes do not match the chunk size: the first chunk ends 680 bytes into
        // the eighth write, so the sender has to join pieces.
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
    // Captured audio is all zeros in this test, which is how the loop below tells it from the
    // tone: a chunk with any other content counts as tone.
    const std::string silence(7680, '\0');
    int tone = 0, captured = 0;
    for (int i = 0; i < 10; ++i) sender_->write_stdin(silence.data(), silence.size());
    // The order of the two kinds is left open; the loop ends once ten of each have come, however
    // many extra there are of one.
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
    while (client.read(std::chrono::milliseconds(200))) {}
    // Exactly one captured chunk is written, so a tone still running would show either as a chunk
    // that is not silence or as a further message within the last 200 ms.
    sender_->write_stdin(silence.data(), silence.size());
    const auto after = client.read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->data, silence);
    EXPECT_FALSE(client.read(std::chrono::milliseconds(200)));
}

TEST_F(WebSocketTest, StalledClientIsDroppedWhileOthersGetEveryChunk) {
    start({"--input", "stdin"}, true);
    // Nothing is read from this client while the audio flows, so unsent data piles up for it and
    // the sender has to give it up.
    WsClient stalled(port_, ws_target());
    WsClient healthy(port_, ws_target());
    ASSERT_EQ(healthy.read()->data, kFormat);
    // Feed well past the ring and the socket buffers; the healthy client reads everything.
    constexpr int kChunks = 2500;  // 19 MB, more than loopback socket buffers hold
    std::string chunk(7680, '\0');
    std::thread writer([&] {
        for (int i = 0; i < kChunks; ++i) {
            // The chunk's number goes into its first four bytes, and the reading loop checks it,
            // so a gap or a change of order fails at the exact chunk.
            std::memcpy(chunk.data(), &i, sizeof i);
            sender_->write_stdin(chunk.data(), chunk.size());
            // One chunk per 2 ms is about ten times faster than real time: the 50 seconds of audio
            // need a little over five seconds.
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
    // Checked after the healthy client has read all its chunks, so getting rid of the stalled one
    // cannot have cost the other any audio.
    EXPECT_TRUE(stalled.wait_closed(std::chrono::seconds(30)));
}

TEST_F(WebSocketTest, ClientResetMidStreamLeavesTheServiceHealthy) {
    start({"--input", "mock"});
    for (int round = 0; round < 5; ++round) {
        WsClient client(port_, ws_target());
        // The first read takes the format message and the second a chunk, so the reset comes while
        // audio is being sent.
        ASSERT_TRUE(client.read());
        ASSERT_TRUE(client.read());
        client.reset();
    }
    WsClient after(port_, ws_target());
    EXPECT_EQ(after.read()->data, kFormat);
    EXPECT_EQ(after.read()->data.size(), 7680u);
    EXPECT_EQ(http_request(port_, "GET", "/health").status, 200);
}

// Why the one receiver that ended did so, once /receivers lists it within `limit`.
std::string end_reason_within(std::uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        // The list is asked for at least once, even with a limit of zero, because the deadline is
        // tested at the end of the loop.
        const auto document = boost::json::parse(http_request(port, "GET", "/receivers").body).as_object();
        const auto& ended = document.at("ended").as_array();
        // Takes the first entry without checking whose it is, so a caller must make sure that just
        // one receiver has ended since the sender started.
        if (!ended.empty()) return std::string(ended[0].at("end_reason").as_string());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // Matches none of the reasons the tests expect, so a timeout fails their comparison and names
    // itself in the output.
    return "still listed";
}

TEST_F(WebSocketTest, PingAndCloseAreAnsweredWhileNoAudioFlows) {
    start({"--input", "stdin"}, true);  // stdin stays idle: no chunk is ever sent
    WsClient client(port_, ws_target());
    ASSERT_EQ(client.read()->data, kFormat);
    EXPECT_TRUE(client.ping_pong("are you there"));
    // A ping may carry no data, and its pong must still come back.
    EXPECT_TRUE(client.ping_pong(""));
    // Taken before the close, so the two seconds cover the closing handshake and the listing
    // together.
    const auto closing = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.close()) << "the closing handshake";
    EXPECT_EQ(end_reason_within(port_, std::chrono::seconds(2)), "peer closed");
    EXPECT_LT(std::chrono::steady_clock::now() - closing, std::chrono::seconds(2));
}

TEST_F(WebSocketTest, AClientThatVanishesWhileNoAudioFlowsIsNotListedForLong) {
    start({"--input", "stdin"}, true);
    WsClient client(port_, ws_target());
    ASSERT_EQ(client.read()->data, kFormat);
    client.reset();  // no Close, and no write will ever fail to show it
    EXPECT_EQ(end_reason_within(port_, std::chrono::seconds(2)), "peer closed");
}

TEST_F(WebSocketTest, FloodingOrOversizedClientsAreClosed) {
    start({"--input", "stdin"}, true);
    struct Case {
        const char* name;
        std::function<void(WsClient&)> send;
        const char* reason;
    };
    // The first two stay within the size limit and are cut off for their number, 300 in a row. The
    // last is a single message of 4097 bytes, and the reason listed for it is "peer closed", not
    // "flood".
    const Case cases[] = {
        {"many small messages",
         [](WsClient& c) {
             for (int i = 0; i < 300; ++i) c.send_text("{}");
         },
         "flood"},
        {"many pings",
         [](WsClient& c) {
             // The zero wait keeps the pings coming without a pause for each answer.
             for (int i = 0; i < 300; ++i) c.ping_pong("x", std::chrono::milliseconds(0));
         },
         "flood"},
        {"one message past the limit", [](WsClient& c) { c.send_binary(std::string(4097, 'x')); }, "peer closed"},
    };
    for (const auto& c : cases) {
        WsClient client(port_, ws_target());
        ASSERT_EQ(client.read()->data, kFormat) << c.name;
        try {
            c.send(client);
        } catch (const std::exception&) {
            // The sender may already have cut it off.
        }
        EXPECT_TRUE(client.wait_closed(std::chrono::seconds(5))) << c.name;
        EXPECT_EQ(end_reason_within(port_, std::chrono::seconds(2)), c.reason) << c.name;
        // The next client is served as before.
        WsClient next(port_, ws_target());
        EXPECT_EQ(next.read()->data, kFormat) << c.name;
        EXPECT_TRUE(next.close()) << c.name;
        // The old process goes before a new one starts, and its list of ended receivers goes with
        // it. Without that, the next case would find an earlier client's reason as the first
        // entry.
        sender_.reset();
        start({"--input", "stdin"}, true);
    }
}

// Cut to whole microseconds, so two readings close together can be equal; the checks that use it
// therefore allow equality.
std::int64_t microseconds_now() {
    // The sender's clock: the same monotonic clock, read by another process.
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST_F(WebSocketTest, TheAppsStreamIsByteForByteAsBeforeAndOnlyTimingOneAsksForTheTimedOne) {
    // The delay of 90 ms is given so that it can be recognised in the timed format message further
    // down.
    start({"--input", "stdin", "--listen-delay-ms", "90"}, true);
    const std::string token = sender_->token();
    struct Case {
        const char* name;
        std::string target;
        bool timed;
    };
    // Only the exact value 1 switches timing on; 0, true and an empty value leave the plain
    // stream. The codec name is matched by case as well, so OPUS counts as unknown and brings PCM.
    const Case cases[] = {
        {"token only", "/ws?token=" + token, false},
        {"other parameters", "/ws?a=b&token=" + token + "&c", false},
        {"timing=0", "/ws?token=" + token + "&timing=0", false},
        {"timing empty", "/ws?timing&token=" + token, false},
        {"timing=true", "/ws?token=" + token + "&timing=true", false},
        {"timing=1", "/ws?token=" + token + "&timing=1", true},
        {"timing=1 first", "/ws?timing=1&token=" + token, true},
        // Opus is for browser listeners on the timed stream only; a codec the sender does
        // not know gets the PCM its format message names.
        {"codec=opus without timing", "/ws?token=" + token + "&codec=opus", false},
        {"timing=1, codec=pcm_f32le", "/ws?token=" + token + "&timing=1&codec=pcm_f32le", true},
        {"timing=1, unknown codec", "/ws?token=" + token + "&timing=1&codec=flac", true},
        {"timing=1, codec in upper case", "/ws?token=" + token + "&timing=1&codec=OPUS", true},
    };
    std::vector<std::future<std::string>> wires;
    for (const auto& c : cases) {
        const std::string handshake =
            "GET " + c.target +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
        // std::launch::async makes the connections open now; a deferred call would not connect
        // until get(), and the wait below would never see the receivers. The handshake is captured
        // by copy because the loop variable is gone before the thread ends.
        wires.push_back(std::async(std::launch::async, [this, handshake] {
            return raw_exchange(port_, handshake, std::chrono::milliseconds(1500));
        }));
    }
    // Audio is written after all the receivers are listed, since one that joined late would miss
    // the first chunk. If ten seconds pass, the test goes on and the frame comparisons fail
    // instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (boost::json::parse(http_request(port_, "GET", "/receivers").body).at("receivers").as_array().size() <
               std::size(cases) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Read before the first write, as the lower bound for the capture times.
    const std::int64_t before_us = microseconds_now();
    std::vector<std::string> chunks;
    for (int i = 0; i < 3; ++i) {
        std::string chunk(7680, '\0');
        for (std::size_t b = 0; b < chunk.size(); ++b) chunk[b] = static_cast<char>(b * 7 + i);
        sender_->write_stdin(chunk.data(), chunk.size());
        chunks.push_back(std::move(chunk));
    }

    // These are raw WebSocket frames. 0x81 is a complete text message and 0x52 its length, the 82
    // bytes of kFormat.
    std::string plain = "\x81\x52" + kFormat;
    // 0x82 is a complete binary message, 0x7e says that a 16-bit length follows, and 0x1e00 is
    // 7680. The explicit count of 4 is needed because the last byte is zero and would end the
    // literal early.
    for (const auto& chunk : chunks) plain += std::string("\x82\x7e\x1e\x00", 4) + chunk;
    // The closing brace is dropped and put back after the added fields, so the timed format has to
    // begin exactly like the plain one.
    const std::string timed_format =
        kFormat.substr(0, kFormat.size() - 1) + R"(,"timing":1,"delayMs":90,"headerBytes":16})";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string wire = wires[i].get();
        const std::size_t end = wire.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << cases[i].name;
        EXPECT_TRUE(wire.starts_with("HTTP/1.1 101 ")) << cases[i].name;
        const std::string frames = wire.substr(end + 4);
        if (!cases[i].timed) {
            // Compared inside EXPECT_TRUE so that a failure prints a size and not thousands of
            // bytes of binary data.
            EXPECT_TRUE(frames == plain) << cases[i].name << ": " << frames.size() << " bytes";
            continue;
        }
        // The text is 123 bytes long; a length up to 125 fits in the single byte used here.
        const std::string head = "\x81" + std::string(1, static_cast<char>(timed_format.size())) + timed_format;
        ASSERT_TRUE(frames.starts_with(head)) << cases[i].name << ": " << frames.substr(0, 200);
        // Three frames of 4 bytes of framing, 16 of timing header and 7680 of audio, 7700 bytes in
        // all, and nothing after them.
        ASSERT_EQ(frames.size(), head.size() + 3 * (4 + 16 + 7680)) << cases[i].name;
        // Stamped with when their first frame came in: a chunk's length before they were whole.
        std::int64_t last_capture_us = before_us - 20000;
        std::uint32_t first_sequence = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string frame = frames.substr(head.size() + k * (4 + 16 + 7680), 4 + 16 + 7680);
            // 0x1e10 is 7696, the audio plus its 16-byte header.
            EXPECT_EQ(frame.substr(0, 4), "\x82\x7e\x1e\x10") << cases[i].name;
            const auto* header = reinterpret_cast<const unsigned char*>(frame.data() + 4);
            EXPECT_EQ(header[0], 16) << "header size";
            EXPECT_EQ(header[1], 0) << "PCM";
            EXPECT_EQ(header[2] | header[3], 0) << "flags";
            std::uint32_t sequence = 0;
            std::int64_t capture_us = 0;
            std::memcpy(&sequence, header + 4, 4);  // little-endian, as this machine
            std::memcpy(&capture_us, header + 8, 8);
            // The numbering may start anywhere, but it has to rise by one with each chunk.
            if (k == 0) first_sequence = sequence;
            EXPECT_EQ(sequence, first_sequence + k) << cases[i].name;
            EXPECT_GE(capture_us, last_capture_us) << cases[i].name;
            last_capture_us = capture_us;
            // The audio starts at byte 20, after the framing and the header, and is the same as on
            // the plain stream.
            EXPECT_TRUE(frame.substr(20) == chunks[k]) << cases[i].name << " chunk " << k;
        }
        // The stamp marks the start of the chunk, so even the last one must lie at least its 20 ms
        // in the past.
        EXPECT_LE(last_capture_us, microseconds_now() - 20000);
    }
}

TEST_F(WebSocketTest, ATimedListenerGetsTheSendersClockOnRequest) {
    start({"--input", "stdin"}, true);
    WsClient timed(port_, ws_target() + "&timing=1");
    // No delay was given to start(), so 150 is the default. The comma after it keeps a value such
    // as 1500 from matching.
    ASSERT_TRUE(timed.read()->data.find(R"("timing":1,"delayMs":150,)") != std::string::npos);
    // The room chooses its delay by default: its plan comes next, then only what is asked.
    const auto plan = timed.read();
    ASSERT_TRUE(plan && !plan->binary);
    EXPECT_TRUE(plan->data.starts_with(R"({"type":"delay","fromSenderUs":)")) << plan->data;
    EXPECT_NE(plan->data.find(R"("toDelayMs":150,"msPerSecond":0})"), std::string::npos) << plan->data;
    // A fraction, an exponent, a large number and a negative one: the client's own time must come
    // back as the same number whatever its form.
    for (const std::string t0 : {"42.5", "1e-7", "123456789012.25", "-3"}) {
        const std::int64_t before_us = microseconds_now();
        timed.send_text(R"({"type":"time","t0":)" + t0 + "}");
        const auto reply = timed.read();
        const std::int64_t after_us = microseconds_now();
        ASSERT_TRUE(reply && !reply->binary);
        const auto object = boost::json::parse(reply->data).as_object();
        EXPECT_EQ(object.at("type").as_string(), "time");
        // Compared as numbers, since the sender may write the same value differently, for example
        // 1e-7 as 1E-7.
        EXPECT_EQ(object.at("t0").to_number<double>(), std::stod(t0));
        const std::int64_t t1 = object.at("t1").as_int64(), t2 = object.at("t2").as_int64();
        // The sender's two readings have to fall between those taken here around the exchange, in
        // order. That works because both processes read the same clock.
        EXPECT_LE(before_us, t1);
        EXPECT_LE(t1, t2);
        EXPECT_LE(t2, after_us);
    }
    // The app's stream gets no such answers: its next message is the next chunk.
    WsClient app(port_, ws_target());
    ASSERT_EQ(app.read()->data, kFormat);
    app.send_text(R"({"type":"time","t0":1})");
    EXPECT_FALSE(app.read(std::chrono::milliseconds(300)));
    const std::string chunk(7680, '\0');
    sender_->write_stdin(chunk.data(), chunk.size());
    // Had the sender queued a late answer to the time request, it would be read here in place of
    // the chunk.
    EXPECT_EQ(app.read()->data, chunk);
}

}  // namespace
}  // namespace loudnest::test
