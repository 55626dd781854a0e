/*
 * Builds the JSON texts that tell a listener how to take its stream: the format at the start, then
 * the delay plans of a room that picks its own delay. The functions keep no state and return bare
 * text, which the caller frames. Whether an optional argument is present, not its value, decides
 * which keys appear.
 */
#include "service/websocket/format_message.hpp"

#include "core/stream_format.hpp"
#include "service/broadcast/listen_codec.hpp"
#include "service/broadcast/opus_room_encoder.hpp"
#include "service/support/json_text.hpp"
#include "service/websocket/chunk_header.hpp"

#include <charconv>
#include <cmath>

namespace loudnest {
namespace {

// Milliseconds to the microsecond: the plan's values are the sender's, not measurements.
void append_ms(std::string& out, double ms) {
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same double,
    // at most 24 characters, so the buffer suffices. 12.34567 becomes 12346 / 1000 and is written
    // as 12.346.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::round(ms * 1000) / 1000);
    out.append(buffer, result.ptr);
}

}  // namespace

std::string render_format_message(std::optional<std::chrono::milliseconds> listen_delay,
                                  std::optional<std::uint32_t> opus_bitrate) {
    std::string out;
    {
        // The inner block ends this object's life before `out` is returned.
        JsonObject object(out);
        append_json_string(object.key("type"), "format");
        append_json_string(object.key("codec"), opus_bitrate ? listen_codec_name(ListenCodec::Opus) : CODEC);
        object.key("sampleRate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunkMs") += std::to_string(CHUNK_DURATION.count());
        // A delay of zero still counts as given and makes the stream a timed one.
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

namespace loudnest {

std::string render_delay_message(const DelayPlan& plan) {
    std::string out;
    {
        JsonObject object(out);
        append_json_string(object.key("type"), "delay");
        object.key("fromSenderUs") += std::to_string(plan.from_us);
        append_ms(object.key("beforeMs"), plan.before_ms);
        append_ms(object.key("delayMs"), plan.delay_ms);
        append_ms(object.key("toDelayMs"), plan.to_ms);
        append_ms(object.key("msPerSecond"), plan.ms_per_second);
    }
    return out;
}

}  // namespace loudnest
