/*
 * Runs a generated tone chunk by chunk through one Opus encoder and one libopus decoder, keeps the
 * first channel, and turns a failure at either end into an exception.
 */
#include "opus_reference.hpp"

#include "audio/tone.hpp"
#include "core/config.hpp"
#include "service/broadcast/opus_room_encoder.hpp"

#include <opus.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace loudnest::e2e {

std::vector<float> mock_tone_through_opus(std::size_t chunks) {
    auto encoder = OpusRoomEncoder::create(DEFAULT_LISTEN_BITRATE_KBPS * 1000);
    if (!encoder) throw std::runtime_error("the sender's Opus encoder: " + encoder.error().one_line());
    int status = 0;
    // Owned before the status is looked at: on failure the pointer is null, and unique_ptr then
    // skips the deleter.
    const std::unique_ptr<OpusDecoder, decltype(&opus_decoder_destroy)> decoder(
        opus_decoder_create(static_cast<opus_int32>(SAMPLE_RATE), static_cast<int>(CHANNELS), &status),
        &opus_decoder_destroy);
    if (status != OPUS_OK) throw std::runtime_error(std::string("opus_decoder_create: ") + opus_strerror(status));

    ToneGenerator tone;
    std::vector<float> stereo(CHUNK_FRAMES * CHANNELS);
    std::vector<float> left;
    left.reserve(chunks * CHUNK_FRAMES);
    for (std::size_t n = 0; n < chunks; ++n) {
        // Encoder and decoder both carry state from packet to packet, so one pair serves the whole
        // run, in order.
        auto packet = (*encoder)->encode(tone.next_chunk(MOCK_TONE_AMPLITUDE));
        if (!packet) throw std::runtime_error("encoding the mock tone: " + packet.error().one_line());
        // The size limit counts frames per channel, not floats; a longer packet returns a negative
        // error.
        const int frames =
            opus_decode_float(decoder.get(), (*packet)->data(), static_cast<opus_int32>((*packet)->size()),
                              stereo.data(), static_cast<int>(CHUNK_FRAMES), 0);
        if (frames < 0) throw std::runtime_error(std::string("opus_decode_float: ") + opus_strerror(frames));
        // Samples are interleaved: with two channels, frame 3's left sample is at index 6.
        for (int i = 0; i < frames; ++i) left.push_back(stereo[static_cast<std::size_t>(i) * CHANNELS]);
    }
    return left;
}

}  // namespace loudnest::e2e
