#include "service/websocket/format_message.hpp"

#include "core/stream_format.hpp"
#include "service/broadcast/listen_codec.hpp"
#include "service/broadcast/opus_room_encoder.hpp"
#include "service/support/json_text.hpp"
#include "service/websocket/chunk_header.hpp"

namespace loudnest {

std::string render_format_message(std::optional<std::chrono::milliseconds> listen_delay,
                                  std::optional<std::uint32_t> opus_bitrate) {
    std::string out;
    {
        JsonObject object(out);
        append_json_string(object.key("type"), "format");
        append_json_string(object.key("codec"), opus_bitrate ? listen_codec_name(ListenCodec::Opus) : CODEC);
        object.key("sampleRate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunkMs") += std::to_string(CHUNK_DURATION.count());
        if (listen_delay) {
            object.key("timing") += "1";
            object.key("delayMs") += std::to_string(listen_delay->count());
            object.key("headerBytes") += std::to_string(CHUNK_HEADER_BYTES);
        }
        if (opus_bitrate) {
            object.key("bitrate") += std::to_string(*opus_bitrate);
            object.key("codecDelayFrames") += std::to_string(OPUS_LOOKAHEAD_FRAMES);
        }
    }
    return out;
}

}  // namespace loudnest
