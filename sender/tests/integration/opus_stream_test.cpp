/*
 * Feeds a known signal into the sender's standard input, takes it back as Opus packets over
 * WebSocket, and decodes them with libopus to measure what a listener would hear. tone_chunk makes
 * the input, parse_timed splits a message into header and packet, and Decoder turns packets back
 * into samples. A client's first message is the format text, and it is read before chunks are
 * counted. A Decoder carries state from one packet to the next, so packets go in by sequence. The
 * second test also compares the packets of two listeners byte for byte and reads the encoder's
 * count from the metrics.
 */
#include "support/http_client.hpp"
#include "support/running_sender_test.hpp"
#include "support/tone_spectrum.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <thread>

namespace loudnest::test {
namespace {

// One chunk: 960 frames at 48000 a second are 20 ms.
constexpr std::size_t kFrames = 960;
constexpr double kRate = 48000;
constexpr double kTones[] = {440, 1000, 5000};
// 20 * log10(0.2) is -13.98. Three tones together reach 0.6 at most, so the sum cannot clip.
constexpr double kToneAmplitude = 0.2;  // -14 dBFS each

// Chunk `index` of a steady signal: the three tones, the same on both channels.
std::string tone_chunk(std::size_t index) {
    std::string chunk(kFrames * 2 * sizeof(float), '\0');
    for (std::size_t i = 0; i < kFrames; ++i) {
        // Time runs on from chunk to chunk, so the phase does too. Starting at zero in each chunk
        // would put a jump at the border and spread energy between the tones.
        const double t = static_cast<double>(index * kFrames + i) / kRate;
        float v = 0;
        for (const double f : kTones) v += static_cast<float>(kToneAmplitude * std::sin(2 * std::numbers::pi * f * t));
        // A frame is 8 bytes, the left sample first and the right one 4 bytes on.
        std::memcpy(chunk.data() + i * 8, &v, 4);
        std::memcpy(chunk.data() + i * 8 + 4, &v, 4);
    }
    return chunk;
}

struct TimedMessage {
    // Stays -1 when the message could not be parsed, which matches no kind the tests ask for.
    int kind = -1;
    std::uint32_t sequence = 0;
    std::string payload;
};

TimedMessage parse_timed(const std::string& data) {
    TimedMessage m;
    // The first byte gives the header's length, 16, and the second the kind. Bytes 4 to 7 hold the
    // sequence, copied as they lie, so this relies on the machine having the byte order of the
    // stream. What follows the header is the packet.
    if (data.size() < 16 || static_cast<unsigned char>(data[0]) != 16) return m;
    m.kind = static_cast<unsigned char>(data[1]);
    std::memcpy(&m.sequence, data.data() + 4, 4);
    m.payload = data.substr(16);
    return m;
}

// libopus's own decoder, as a listener that decodes in C would hold it.
class Decoder {
public:
    Decoder() {
        int status = 0;
        decoder_ = opus_decoder_create(48000, 2, &status);
        // ASSERT macros return from the function and cannot be used in a constructor, hence
        // EXPECT.
        EXPECT_EQ(status, OPUS_OK);
    }
    ~Decoder() { opus_decoder_destroy(decoder_); }
    // A copy would destroy the same libopus decoder a second time.
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Interleaved stereo; empty when the packet does not decode to one chunk.
    std::vector<float> decode(const std::string& packet) {
        std::vector<float> out(kFrames * 2);
        // The size given is the room for each channel, not the number of floats, and the final 0
        // asks for no error correction. The result is a number of frames, or a negative error
        // code.
        const int frames = opus_decode_float(decoder_, reinterpret_cast<const unsigned char*>(packet.data()),
                                             static_cast<opus_int32>(packet.size()), out.data(), kFrames, 0);
        if (frames != static_cast<int>(kFrames)) out.clear();
        return out;
    }

private:
    OpusDecoder* decoder_ = nullptr;
};

std::string opus_target(const std::string& base) { return base + "&timing=1&codec=opus"; }

using OpusStreamTest = RunningSenderTest;

TEST_F(OpusStreamTest, AListenerThatAsksForOpusGetsTheRoomsPacketsAndDecodesTheTonesClean) {
    start({"--input", "stdin", "--listen-delay-ms", "90", "--listen-bitrate", "160"}, true);
    WsClient listener(port_, opus_target(ws_target()));
    const auto format = listener.read();
    ASSERT_TRUE(format && !format->binary);
    EXPECT_EQ(format->data,
              R"({"type":"format","codec":"opus","sampleRate":48000,"channels":2,"chunkMs":20,"timing":1,)"
              R"("delayMs":90,"headerBytes":16,"bitrate":160000,"codecDelayFrames":120})");

    constexpr std::size_t kChunks = 150;  // 3 s
    // A chunk every 2 ms is about ten times real time, so 3 s of sound go in within about 0.3 s.
    // Writing on its own thread lets the test read packets meanwhile.
    std::thread feeder([&] {
        for (std::size_t i = 0; i < kChunks; ++i) {
            const std::string chunk = tone_chunk(i);
            sender_->write_stdin(chunk.data(), chunk.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    Decoder decoder;
    std::vector<float> left;
    std::size_t bytes = 0;
    std::uint32_t last_sequence = 0;
    for (std::size_t i = 0; i < kChunks; ++i) {
        const auto message = listener.read();
        ASSERT_TRUE(message && message->binary) << i;
        const TimedMessage m = parse_timed(message->data);
        ASSERT_EQ(m.kind, 1) << "an Opus packet";
        if (i > 0) {
            EXPECT_EQ(m.sequence, last_sequence + 1);
        }
        last_sequence = m.sequence;
        // Packets alone, without their 16-byte headers. The average must stay under 7680 / 16 =
        // 480 bytes.
        bytes += m.payload.size();
        const auto pcm = decoder.decode(m.payload);
        ASSERT_EQ(pcm.size(), kFrames * 2) << "chunk " << i;
        // Both channels were fed the same signal, so the left one is enough to measure.
        for (std::size_t f = 0; f < kFrames; ++f) left.push_back(pcm[2 * f]);
    }
    feeder.join();
    // 160 kbit/s is 400 bytes a chunk on average, against 7680 of PCM.
    EXPECT_LT(bytes / kChunks, 7680u / 16);

    // One second from the second on, when the encoder has long settled.
    const std::span<const float> second(left.data() + 48000, 48000);
    for (const double f : kTones) {
        EXPECT_NEAR(level_dbfs(second, f, kRate), 20 * std::log10(kToneAmplitude), 0.5) << f << " Hz";
        // The browser tests' measure, which sums the band around a tone, reads the same here.
        EXPECT_NEAR(band_level_dbfs(second, f, 0.01, kRate), level_dbfs(second, f, kRate), 0.1) << f << " Hz";
    }
    const Spur spur = loudest_elsewhere(second, kTones, 0, kRate);
    EXPECT_LT(spur.dbfs, -50) << "at " << spur.frequency << " Hz";
}

TEST_F(OpusStreamTest, ListenersThatJoinAtDifferentMomentsGetTheSamePacketsEncodedOnce) {
    // A fixed delay: no plan of the room's among the packets.
    start({"--input", "stdin", "--listen-delay-ms", "150"}, true);
    const auto feed = [&](std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < from + count; ++i) {
            const std::string chunk = tone_chunk(i);
            sender_->write_stdin(chunk.data(), chunk.size());
        }
    };
    // Keyed by sequence, so a repeated number would overwrite its entry and leave the map smaller
    // than the count read.
    const auto read_packets = [](WsClient& client, std::size_t count, std::map<std::uint32_t, std::string>& into) {
        for (std::size_t i = 0; i < count; ++i) {
            const auto message = client.read();
            ASSERT_TRUE(message && message->binary) << i;
            const TimedMessage m = parse_timed(message->data);
            ASSERT_EQ(m.kind, 1);
            into[m.sequence] = m.payload;
        }
    };
    const auto encoded = [&] {
        const std::string text = http_request(port_, "GET", "/metrics").body;
        // The leading line break makes this match the line with the value, not a comment line that
        // mentions the name. When it is not found the result is -1, which equals no expected
        // count.
        const std::string key = "\nloudnest_opus_packets_encoded_total ";
        const std::size_t at = text.find(key);
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + key.size()));
    };

    // The app's stream alone costs no encoding.
    WsClient app(port_, ws_target());
    ASSERT_TRUE(app.read());
    feed(0, 10);
    // Reading these ten chunks proves they have gone through the sender before the count is
    // compared with 0.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(app.read());
    EXPECT_EQ(encoded(), 0);

    std::map<std::uint32_t, std::string> first, second;
    WsClient early(port_, opus_target(ws_target()));
    // The format text shows the listener has joined, so the chunks fed next are meant for it as
    // well.
    ASSERT_TRUE(early.read());
    feed(10, 40);
    read_packets(early, 40, first);
    WsClient late(port_, opus_target(ws_target()));
    ASSERT_TRUE(late.read());
    feed(50, 40);
    read_packets(early, 40, first);
    read_packets(late, 40, second);
    ASSERT_EQ(second.size(), 40u);
    for (const auto& [sequence, packet] : second) {
        ASSERT_TRUE(first.contains(sequence)) << sequence;
        EXPECT_EQ(first.at(sequence), packet) << "chunk " << sequence;
    }
    // One encoding per chunk for both listeners together.
    EXPECT_EQ(encoded(), 80);

    // The late listener's decoder starts from its first packet; it needs no history from
    // before its join to converge on what the early one hears: 12 chunks, 240 ms.
    Decoder all, joined;
    // The lowest value the formula below can give: with no error at all, 10 * log10(1e-30) is
    // -300.
    double worst_after = -300;
    for (const auto& [sequence, packet] : first) {
        const auto reference = all.decode(packet);
        // Checked after decoding, so the first decoder hears the packets from before the late
        // listener joined and its state stays that of a full history.
        if (!second.contains(sequence)) continue;
        const auto heard = joined.decode(second.at(sequence));
        ASSERT_EQ(reference.size(), heard.size());
        double error = 0, signal = 0;
        for (std::size_t i = 0; i < heard.size(); ++i) {
            error += (heard[i] - reference[i]) * (heard[i] - reference[i]);
            signal += reference[i] * reference[i];
        }
        if (sequence >= second.begin()->first + 12)
            worst_after = std::max(worst_after, 10 * std::log10(error / signal + 1e-30));
    }
    EXPECT_LT(worst_after, -40) << "dB of difference to the listener that heard everything";
}

}  // namespace
}  // namespace loudnest::test
