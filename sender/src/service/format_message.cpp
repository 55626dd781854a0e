#include "service/format_message.hpp"

#include "core/stream_format.hpp"
#include "service/json_text.hpp"

namespace loudnest {

std::string render_format_message() {
    std::string out;
    {
        JsonObject object(out);
        append_json_string(object.key("type"), "format");
        append_json_string(object.key("codec"), CODEC);
        object.key("sampleRate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunkMs") += std::to_string(CHUNK_DURATION.count());
    }
    return out;
}

}  // namespace loudnest
