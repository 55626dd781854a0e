/*
 * Checks the messages that a timed audio stream exchanges with a listener. Incoming text goes
 * through `parse_listener_message`, which yields a time request, a report or nothing. Outgoing
 * data are the time reply, the format message and the binary header before each chunk, compared
 * byte for byte or as exact JSON. The outbox test joins these: control frames queue up in order,
 * and a time reply gets its sending time only when the writer takes the bytes.
 */
#include "service/broadcast/sender_clock.hpp"
#include "service/websocket/chunk_header.hpp"
#include "service/websocket/control_outbox.hpp"
#include "service/websocket/format_message.hpp"
#include "service/websocket/listener_messages.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <variant>

namespace loudnest {
namespace {

TEST(TimedStreamTest, ListenerMessagesTable) {
    struct Case {
        std::string text;
        ListenerMessage expected;
    };
    // As long as the limit by itself, so the last case is too long whatever surrounds it. That
    // message is otherwise valid, since unknown keys are ignored.
    const std::string padding(LISTENER_MESSAGE_LIMIT, ' ');
    const std::string good =
        R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":3,"holdsDelay":true})";
    // An expected value of `{}` is the variant's first alternative, meaning the message is
    // ignored. Ranges are tested on both sides: a latency of 10000 passes and 10000.5 does not;
    // 9007199254740991 (2^53 - 1, the largest safe JavaScript integer) passes and the next integer
    // does not. A count written as 1e3 is accepted because its value is whole.
    const Case cases[] = {
        {R"({"type":"time","t0":123456.789})", TimeRequest{123456.789}},
        {R"({"t0":-5,"type":"time","extra":[1,2]})", TimeRequest{-5}},
        {R"({"type":"time","t0":18446744073709551615})", TimeRequest{18446744073709551615.0}},
        {good, ListenerReport{0.4, 38.5, 3, true, std::nullopt}},
        {R"({"type":"report","offsetErrorMs":0,"outputLatencyMs":10000,"underruns":1e3,"holdsDelay":false,"page":"x"})",
         ListenerReport{0, 10000, 1000, false, std::nullopt}},
        {R"({"type":"report","offsetErrorMs":1,"outputLatencyMs":1,"underruns":9007199254740991,"holdsDelay":true})",
         ListenerReport{1, 1, 9007199254740991, true, std::nullopt}},
        {R"({"type":"report","offsetErrorMs":1,"outputLatencyMs":1,"underruns":0,"holdsDelay":false,"neededDelayMs":187.5})",
         ListenerReport{1, 1, 0, false, 187.5}},
        // Ignored: not JSON, not an object, no or another type, a key missing or of the wrong type,
        // out of range, non-integer counts, too long.
        {"", {}},
        {"time", {}},
        {R"({"type":"time","t0":1)", {}},
        {R"(["time",1])", {}},
        {R"({"t0":1})", {}},
        {R"({"type":"format","t0":1})", {}},
        {R"({"type":"time"})", {}},
        {R"({"type":"time","t0":"1"})", {}},
        {R"({"type":"time","t0":null})", {}},
        {R"({"type":"time","t0":1e999})", {}},
        {R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":3})", {}},
        {R"({"type":"report","offsetErrorMs":"0.4","outputLatencyMs":38.5,"underruns":3,"holdsDelay":true})", {}},
        {R"({"type":"report","offsetErrorMs":-0.1,"outputLatencyMs":38.5,"underruns":3,"holdsDelay":true})", {}},
        {R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":10000.5,"underruns":3,"holdsDelay":true})", {}},
        {R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":-1,"holdsDelay":true})", {}},
        {R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":2.5,"holdsDelay":true})", {}},
        {R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":9007199254740992,"holdsDelay":true})",
         {}},
        {R"({"type":"report","offsetErrorMs":0.4,"outputLatencyMs":38.5,"underruns":3,"holdsDelay":1})", {}},
        {R"({"type":"report","offsetErrorMs":1,"outputLatencyMs":1,"underruns":0,"holdsDelay":false,"neededDelayMs":-1})",
         {}},
        {R"({"type":"report","offsetErrorMs":1,"outputLatencyMs":1,"underruns":0,"holdsDelay":false,"neededDelayMs":null})",
         {}},
        {good.substr(0, good.size() - 1) + ",\"pad\":\"" + padding + "\"}", {}},
    };
    for (const auto& c : cases) {
        const ListenerMessage got = parse_listener_message(c.text);
        // Must stop the test on a mismatch, because `std::get` below would throw for a different
        // alternative.
        ASSERT_EQ(got.index(), c.expected.index()) << c.text;
        if (const auto* request = std::get_if<TimeRequest>(&got)) {
            EXPECT_EQ(request->t0, std::get<TimeRequest>(c.expected).t0) << c.text;
        }
        if (const auto* report = std::get_if<ListenerReport>(&got)) {
            const auto& expected = std::get<ListenerReport>(c.expected);
            EXPECT_EQ(report->offset_error_ms, expected.offset_error_ms) << c.text;
            EXPECT_EQ(report->output_latency_ms, expected.output_latency_ms) << c.text;
            EXPECT_EQ(report->underruns, expected.underruns) << c.text;
            EXPECT_EQ(report->holds_delay, expected.holds_delay) << c.text;
            // Absent, the key gives `nullopt`. Present with a bad value, it voids the whole
            // report, as the cases with -1 and null show.
            EXPECT_EQ(report->needed_delay_ms, expected.needed_delay_ms) << c.text;
        }
    }
}

TEST(TimedStreamTest, TimeReplyEchoesTheListenersNumberAsJavaScriptWroteIt) {
    EXPECT_EQ(render_time_reply(TimeRequest{123456.789}, 912345678901, 912345678950),
              R"({"type":"time","t0":123456.789,"t1":912345678901,"t2":912345678950})");
    // The listener's number is a double but is written without a fraction when whole, so 5 stays
    // `5`. Sender times may be negative.
    EXPECT_EQ(render_time_reply(TimeRequest{5}, -1, 0), R"({"type":"time","t0":5,"t1":-1,"t2":0})");
    // The shortest text that reads back as the same double has 17 digits here; rounding it to 0.3
    // would return a different number from the one sent.
    EXPECT_EQ(render_time_reply(TimeRequest{0.1 + 0.2}, 1, 2),
              R"({"type":"time","t0":0.30000000000000004,"t1":1,"t2":2})");
}

TEST(TimedStreamTest, ChunkHeaderIsLittleEndianSizeKindSequenceAndMicroseconds) {
    // The sequence is wider than 32 bits on purpose: only its low half, AABBCCDD, fits in the
    // header. The null audio pointer is fine because the header does not depend on the samples.
    const StampedChunk chunk{nullptr,
                             std::chrono::steady_clock::time_point(std::chrono::nanoseconds(0x0102030405060708LL)),
                             0x1'AABBCCDDull, nullptr};
    const ChunkHeader header = encode_chunk_header(chunk, PayloadKind::Pcm);
    // The header carries whole microseconds, so the clock's nanoseconds are divided by 1000 and
    // the remainder dropped.
    const std::int64_t us = 0x0102030405060708LL / 1000;
    // Byte 0 is the header size, byte 1 the payload kind, bytes 2 and 3 are zero, and the sequence
    // follows with its lowest byte first. The loop fills bytes 8 to 15 with the time.
    ChunkHeader expected{16, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA};
    for (int i = 0; i < 8; ++i) expected[8 + i] = static_cast<std::uint8_t>(us >> (8 * i));
    EXPECT_EQ(header, expected);
    EXPECT_EQ(encode_chunk_header(chunk, PayloadKind::Opus)[1], 1);
}

TEST(TimedStreamTest, FormatMessageOfATimedStreamAddsTheDelay) {
    EXPECT_EQ(
        render_format_message(std::chrono::milliseconds(120)),
        R"({"type":"format","codec":"pcm_f32le","sampleRate":48000,"channels":2,"chunkMs":20,"timing":1,"delayMs":120,"headerBytes":16})");
}

TEST(TimedStreamTest, OutboxKeepsOrderWakesTheWriterAndStampsRepliesWhenTaken) {
    ControlOutbox outbox;
    int wakes = 0;
    // Called once for each addition, even when bytes are already waiting; hence three wakes below.
    outbox.set_wake([&] { ++wakes; });
    EXPECT_TRUE(outbox.empty());
    outbox.add_frames("\x8a\x01P");  // a pong
    outbox.add_time_reply(TimeRequest{7}, 100);
    outbox.add_frames("\x88\x02\x03\xe8");  // a Close
    EXPECT_EQ(wakes, 3);
    // The two ready-made frames are 3 + 4 = 7 bytes. The pending reply must count as well,
    // although its text does not exist yet.
    EXPECT_GT(outbox.waiting_bytes(), 7u);

    // Taken on either side of `take`, so `t2` can only fall between them if the reply is stamped
    // there and not when it was added.
    const auto before = sender_time_us(std::chrono::steady_clock::now());
    const std::string bytes = outbox.take();
    const auto after = sender_time_us(std::chrono::steady_clock::now());
    EXPECT_TRUE(outbox.empty());
    EXPECT_EQ(outbox.waiting_bytes(), 0u);
    ASSERT_TRUE(bytes.starts_with("\x8a\x01P\x81"));
    ASSERT_TRUE(bytes.ends_with("\x88\x02\x03\xe8"));
    // The pong fills bytes 0 to 2, the text frame's first byte and length are 3 and 4, and the
    // Close takes the last 4. One length byte is enough while the reply is under 126 bytes.
    const std::string reply = bytes.substr(5, bytes.size() - 5 - 4);
    ASSERT_EQ(static_cast<std::size_t>(bytes[4]), reply.size());
    const auto object = boost::json::parse(reply).as_object();
    EXPECT_EQ(object.at("t0").as_int64(), 7);
    EXPECT_EQ(object.at("t1").as_int64(), 100);
    EXPECT_GE(object.at("t2").as_int64(), before);
    EXPECT_LE(object.at("t2").as_int64(), after);
}

}  // namespace
}  // namespace loudnest
