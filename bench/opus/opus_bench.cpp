// The room's Opus encoder.
//
// BM_Settings: every application mode and a range of complexities at the default rate:
// encoding time per 20 ms chunk, bytes per chunk, and what a round trip through libopus's
// decoder leaves of three tones (their worst level error, and the loudest thing elsewhere
// in the spectrum): the measurement behind the choice in service/broadcast/opus_room_encoder.cpp.
// BM_Bitrate: the same for the chosen mode at several rates, with bytes per receiver per
// minute against the PCM stream's. BM_RoomEncoder: the sender's own encoder on a
// music-like signal. BM_SendToOpusReceivers: one ring send with N Opus receivers: one
// encoding whatever N. BM_Decode: libopus decoding one packet.
#include "service/broadcast/broadcast_ring.hpp"
#include "service/broadcast/opus_room_encoder.hpp"

#include <benchmark/benchmark.h>
#include <opus.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using namespace loudnest;

namespace {

constexpr int kFrames = 960;
constexpr double kRate = 48000;
constexpr double kTones[] = {440, 1000, 5000};

// Three tones at -14 dBFS each, the same on both channels.
std::vector<float> tones(std::size_t chunks) {
    std::vector<float> out(chunks * kFrames * 2);
    for (std::size_t i = 0; i < chunks * kFrames; ++i) {
        float v = 0;
        for (const double f : kTones) v += static_cast<float>(0.2 * std::sin(2 * std::numbers::pi * f * i / kRate));
        out[2 * i] = out[2 * i + 1] = v;
    }
    return out;
}

// Something like music for the encoder: a chord with a moving bass, a little noise, wide stereo.
std::vector<float> music(std::size_t chunks) {
    std::vector<float> out(chunks * kFrames * 2);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.03f);
    for (std::size_t i = 0; i < chunks * kFrames; ++i) {
        const double t = i / kRate;
        const double chord =
            0.12 * (std::sin(2 * std::numbers::pi * 261.6 * t) + std::sin(2 * std::numbers::pi * 329.6 * t) +
                    std::sin(2 * std::numbers::pi * 392.0 * t));
        const double bass = 0.2 * std::sin(2 * std::numbers::pi * (55 + 20 * std::sin(t)) * t);
        out[2 * i] = static_cast<float>(chord + bass) + noise(random);
        out[2 * i + 1] = static_cast<float>(chord - 0.5 * bass) + noise(random);
    }
    return out;
}

double level_db(const std::vector<float>& left, std::size_t from, std::size_t n, double f) {
    double sum = 0, s1 = 0, s2 = 0;
    const double c = 2 * std::cos(2 * std::numbers::pi * f / kRate);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = 2 * std::numbers::pi * i / (n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        sum += w;
        const double s = left[from + i] * w + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 20 * std::log10(2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / sum + 1e-15);
}

struct Trip {
    double bytes_per_chunk = 0;
    double worst_tone_error_db = 0;
    double loudest_elsewhere_db = -300;
};

// Encodes and decodes 3 s of the tones and judges the second from 1 s on.
Trip round_trip(int application, int complexity, int bitrate) {
    const std::size_t chunks = 150;
    const auto input = tones(chunks);
    int status = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, application, &status);
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &status);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    std::vector<float> left;
    std::vector<float> out(kFrames * 2);
    unsigned char packet[1500];
    double bytes = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        const int size = opus_encode_float(encoder, &input[c * kFrames * 2], kFrames, packet, sizeof packet);
        bytes += size;
        if (opus_decode_float(decoder, packet, size, out.data(), kFrames, 0) != kFrames) std::abort();
        for (int i = 0; i < kFrames; ++i) left.push_back(out[2 * i]);
    }
    opus_encoder_destroy(encoder);
    opus_decoder_destroy(decoder);
    Trip trip;
    trip.bytes_per_chunk = bytes / chunks;
    for (const double f : kTones) {
        trip.worst_tone_error_db =
            std::max(trip.worst_tone_error_db, std::abs(level_db(left, 48000, 48000, f) - 20 * std::log10(0.2)));
    }
    for (double f = 20; f <= 20000; f += 10) {
        if (std::any_of(std::begin(kTones), std::end(kTones), [&](double t) { return std::abs(f - t) <= 40; }))
            continue;
        trip.loudest_elsewhere_db = std::max(trip.loudest_elsewhere_db, level_db(left, 48000, 48000, f));
    }
    return trip;
}

void encode_loop(benchmark::State& state, int application, int complexity, int bitrate) {
    const auto input = music(250);
    int status = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, application, &status);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(complexity));
    unsigned char packet[1500];
    std::size_t c = 0;
    double bytes = 0, packets = 0;
    for (auto _ : state) {
        const int size = opus_encode_float(encoder, &input[(c++ % 250) * kFrames * 2], kFrames, packet, sizeof packet);
        benchmark::DoNotOptimize(size);
        bytes += size;
        packets += 1;
    }
    opus_encoder_destroy(encoder);
    const Trip trip = round_trip(application, complexity, bitrate);
    state.counters["music_bytes_per_chunk"] = bytes / packets;
    state.counters["tone_error_db"] = trip.worst_tone_error_db;
    state.counters["elsewhere_dbfs"] = trip.loudest_elsewhere_db;
    // Per receiver and minute: 3000 chunk messages, each with its 16-byte chunk header and
    // a 4-byte WebSocket header (2 for a packet under 126 bytes).
    state.counters["music_kB_per_min"] = (bytes / packets + 20) * 3000 / 1000;
    state.counters["pcm_kB_per_min"] = (7680 + 20) * 3000 / 1000.0;
}

void BM_Settings(benchmark::State& state) {
    encode_loop(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 160000);
}
BENCHMARK(BM_Settings)
    ->ArgNames({"application", "complexity"})
    ->ArgsProduct({{OPUS_APPLICATION_AUDIO, OPUS_APPLICATION_RESTRICTED_LOWDELAY}, {0, 5, 8, 10}});

void BM_Bitrate(benchmark::State& state) {
    encode_loop(state, OPUS_APPLICATION_RESTRICTED_LOWDELAY, 10, static_cast<int>(state.range(0)) * 1000);
}
BENCHMARK(BM_Bitrate)->ArgName("kbps")->Arg(96)->Arg(128)->Arg(160)->Arg(192);

void BM_RoomEncoder(benchmark::State& state) {
    auto encoder = OpusRoomEncoder::create(160000);
    if (!encoder) return state.SkipWithError(encoder.error().one_line().c_str());
    const auto input = music(250);
    std::vector<AudioChunk> chunks;
    for (std::size_t c = 0; c < 250; ++c) {
        AudioChunk chunk(CHUNK_BYTES);
        std::memcpy(chunk.data(), &input[c * kFrames * 2], CHUNK_BYTES);
        chunks.push_back(std::move(chunk));
    }
    std::size_t c = 0;
    for (auto _ : state) benchmark::DoNotOptimize((*encoder)->encode(chunks[c++ % 250]));
}
BENCHMARK(BM_RoomEncoder);

// N receivers subscribed and not reading: each send stores one chunk and encodes it once.
void BM_SendToOpusReceivers(benchmark::State& state) {
    boost::asio::io_context io;
    auto encoder = OpusRoomEncoder::create(160000);
    if (!encoder) return state.SkipWithError(encoder.error().one_line().c_str());
    auto ring = BroadcastRing::create(BROADCAST_CAPACITY, std::move(*encoder));
    std::vector<BroadcastReceiver> receivers;
    for (int i = 0; i < state.range(0); ++i) {
        receivers.push_back(ring->subscribe(io.get_executor(), state.range(1) ? ListenCodec::Opus : ListenCodec::Pcm));
    }
    const auto input = music(250);
    std::vector<ChunkPtr> chunks;
    for (std::size_t c = 0; c < 250; ++c) {
        auto chunk = std::make_shared<AudioChunk>(CHUNK_BYTES);
        std::memcpy(chunk->data(), &input[c * kFrames * 2], CHUNK_BYTES);
        chunks.push_back(std::move(chunk));
    }
    std::size_t c = 0;
    const std::uint64_t encoded_before = ring->encoded_count();
    for (auto _ : state) ring->send(chunks[c++ % 250]);
    state.counters["encodings_per_send"] =
        static_cast<double>(ring->encoded_count() - encoded_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SendToOpusReceivers)->ArgNames({"receivers", "opus"})->ArgsProduct({{1, 100, 1000}, {0, 1}});

void BM_Decode(benchmark::State& state) {
    const auto input = music(250);
    int status = 0;
    OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &status);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(160000));
    opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(10));
    std::vector<std::vector<unsigned char>> packets;
    for (std::size_t c = 0; c < 250; ++c) {
        unsigned char packet[1500];
        const int size = opus_encode_float(encoder, &input[c * kFrames * 2], kFrames, packet, sizeof packet);
        packets.emplace_back(packet, packet + size);
    }
    opus_encoder_destroy(encoder);
    OpusDecoder* decoder = opus_decoder_create(48000, 2, &status);
    std::vector<float> out(kFrames * 2);
    std::size_t c = 0;
    for (auto _ : state) {
        const auto& p = packets[c++ % 250];
        benchmark::DoNotOptimize(
            opus_decode_float(decoder, p.data(), static_cast<opus_int32>(p.size()), out.data(), kFrames, 0));
    }
    opus_decoder_destroy(decoder);
}
BENCHMARK(BM_Decode);

}  // namespace

BENCHMARK_MAIN();
