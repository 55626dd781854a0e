/*
 * Builds a stream's opening JSON message; a given delay adds three fields after the common ones,
 * so a client can tell a timed stream by the presence of "timing".
 */
#include "service/format_message.hpp"

#include "core/stream_format.hpp"
#include "service/chunk_header.hpp"
#include "service/json_text.hpp"

namespace loudnest {

std::string render_format_message(std::optional<std::chrono::milliseconds> listen_delay) {
    std::string out;
    {
        JsonObject object(out);
        append_json_string(object.key("type"), "format");
        append_json_string(object.key("codec"), CODEC);
        object.key("sampleRate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunkMs") += std::to_string(CHUNK_DURATION.count());
        // Tests whether a delay was given, not its value: 0 ms still makes a timed message, with
        // "delayMs":0.
        if (listen_delay) {
            object.key("timing") += "1";
            object.key("delayMs") += std::to_string(listen_delay->count());
            object.key("headerBytes") += std::to_string(CHUNK_HEADER_BYTES);
        }
    }
    return out;
}

}  // namespace loudnest
