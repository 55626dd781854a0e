/*
 * Renders one statistics snapshot as a flat JSON object, appending the fields in a fixed order:
 * the stream format first, then the source's state, counters, levels and last error.
 */
#include "service/pages/health.hpp"

#include "core/stream_format.hpp"
#include "service/support/json_text.hpp"

namespace loudnest {

std::string render_health_json(const AudioSourceStats& s) {
    std::string out;
    // Only a starting capacity that spares reallocations; a long error text simply makes the
    // string grow.
    out.reserve(320);
    {
        JsonObject object(out);
        append_json_string(object.key("status"), "ok");
        append_json_string(object.key("codec"), CODEC);
        object.key("sample_rate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunk_ms") += std::to_string(CHUNK_DURATION.count());
        append_json_string(object.key("audio_source"), s.source);
        object.key("audio_source_running") += s.running ? "true" : "false";
        object.key("audio_frames") += std::to_string(s.frames);
        object.key("audio_bytes") += std::to_string(s.bytes);
        append_json_float(object.key("audio_peak_level"), s.peak_level);
        append_json_float(object.key("audio_rms_level"), s.rms_level);
        // The key is written either way, so a reader sees null for no error instead of a missing
        // field.
        if (s.last_error) {
            append_json_string(object.key("last_audio_error"), *s.last_error);
        } else {
            object.key("last_audio_error") += "null";
        }
    }
    return out;
}

}  // namespace loudnest
