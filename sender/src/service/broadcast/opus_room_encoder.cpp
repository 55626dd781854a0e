/*
 * Wraps one libopus encoder that turns fixed-size PCM chunks into packets. create() hands the
 * encoder out only when every setting was accepted and the look-ahead matches the compiled-in
 * constant. encode() carries codec state from one chunk to the next, so chunks must come in stream
 * order, and restart() drops that state.
 */
#include "service/broadcast/opus_room_encoder.hpp"

#include "core/stream_format.hpp"

#include <opus.h>

#include <cstring>
#include <string>

namespace loudnest {
namespace {

// A 20 ms stereo packet at 510 kbit/s, Opus's highest rate, takes 1275 bytes.
constexpr int kMaxPacketBytes = 1500;
constexpr int kComplexity = 10;

Error opus_error(std::string what, int code) { return Error(std::move(what), opus_strerror(code)); }

}  // namespace

Result<std::unique_ptr<OpusRoomEncoder>> OpusRoomEncoder::create(std::uint32_t bitrate) {
    int status = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(static_cast<opus_int32>(SAMPLE_RATE), CHANNELS,
                                               OPUS_APPLICATION_RESTRICTED_LOWDELAY, &status);
    if (status != OPUS_OK) return opus_error("failed to create the Opus encoder", status);
    // Ownership passes to the object before the settings are applied, so each early return below
    // destroys the encoder through the destructor.
    std::unique_ptr<OpusRoomEncoder> room(new OpusRoomEncoder(encoder, bitrate));
    if (int e = opus_encoder_ctl(encoder, OPUS_SET_BITRATE(static_cast<opus_int32>(bitrate))); e != OPUS_OK)
        return opus_error("failed to set the Opus bitrate to " + std::to_string(bitrate) + " bit/s", e);
    if (int e = opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(kComplexity)); e != OPUS_OK)
        return opus_error("failed to set the Opus complexity", e);
    opus_int32 lookahead = 0;
    if (int e = opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead)); e != OPUS_OK)
        return opus_error("failed to read the Opus look-ahead", e);
    // The look-ahead follows from the application mode and the sample rate, so a change to either
    // that breaks the constant fails here: 120 frames are 2.5 ms at 48 kHz.
    if (lookahead != static_cast<opus_int32>(OPUS_LOOKAHEAD_FRAMES))
        return Error("unexpected Opus look-ahead of " + std::to_string(lookahead) + " frames");
    return room;
}

OpusRoomEncoder::~OpusRoomEncoder() { opus_encoder_destroy(encoder_); }

// The reset clears the signal history but keeps the bitrate and complexity, so create()'s settings
// need not be applied again.
void OpusRoomEncoder::restart() { opus_encoder_ctl(encoder_, OPUS_RESET_STATE); }

Result<OpusPacketPtr> OpusRoomEncoder::encode(const AudioChunk& pcm) {
    // The copy and the encoder both read a full chunk whatever the vector holds, so another size
    // has to be refused first.
    if (pcm.size() != CHUNK_BYTES)
        return Error("cannot encode a chunk of " + std::to_string(pcm.size()) + " bytes as Opus");
    // The chunk's bytes are little-endian floats, as this machine's; copied for alignment.
    float samples[CHUNK_FRAMES * CHANNELS];
    std::memcpy(samples, pcm.data(), CHUNK_BYTES);
    unsigned char packet[kMaxPacketBytes];
    const opus_int32 size =
        opus_encode_float(encoder_, samples, static_cast<int>(CHUNK_FRAMES), packet, kMaxPacketBytes);
    // A negative result is a libopus error code; otherwise it is the packet's length, and only
    // that many bytes leave the stack buffer.
    if (size < 0) return opus_error("failed to encode a chunk as Opus", size);
    return std::make_shared<const OpusPacket>(packet, packet + size);
}

}  // namespace loudnest
