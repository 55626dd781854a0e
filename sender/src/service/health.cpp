/*
 * Renders the health document and the stream's format message as compact JSON without building a
 * tree first. Both functions open a JsonObject over a local string and append each value straight
 * after the key that key() wrote. Since key() returns the output string itself, a value must be
 * complete before the next key() call.
 */
#include "service/health.hpp"

#include "audio/chunk.hpp"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include <charconv>
#include <cmath>

namespace loudnest {
namespace {

// Boost.JSON adds the quotes and the escapes, so a quote or newline in an error text cannot end
// the string early.
void append_string(std::string& out, std::string_view text) {
    out += boost::json::serialize(boost::json::string_view(text.data(), text.size()));
}

// Shortest text that reads back as the same float32; null when not finite.
void append_float(std::string& out, float value) {
    // JSON has no spelling for NaN or infinity, while to_chars would write "nan" or "inf" and make
    // the document unparseable.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest form of a float32 fits well within 32 characters, so to_chars cannot run out of
    // room here.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// Writes one flat object onto a borrowed string, which must outlive it: the constructor opens the
// brace and the destructor closes it.
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    ~JsonObject() { out_ += '}'; }

    std::string& key(std::string_view name) {
        // The comma goes before each key but the first, so none trails: two keys give
        // {"a":1,"b":2}.
        if (!first_) out_ += ',';
        first_ = false;
        append_string(out_, name);
        out_ += ':';
        return out_;
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace

std::string render_health_json(const AudioSourceStats& s) {
    std::string out;
    out.reserve(320);
    {
        // The inner scope is needed: the closing brace is written when the object is destroyed,
        // which must happen before the string is returned.
        JsonObject object(out);
        append_string(object.key("status"), "ok");
        append_string(object.key("codec"), CODEC);
        object.key("sample_rate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunk_ms") += std::to_string(CHUNK_MS);
        append_string(object.key("audio_source"), s.source);
        object.key("audio_source_running") += s.running ? "true" : "false";
        object.key("audio_frames") += std::to_string(s.frames);
        object.key("audio_bytes") += std::to_string(s.bytes);
        append_float(object.key("audio_peak_level"), s.peak_level);
        append_float(object.key("audio_rms_level"), s.rms_level);
        if (s.last_error) {
            append_string(object.key("last_audio_error"), *s.last_error);
        } else {
            object.key("last_audio_error") += "null";
        }
    }
    return out;
}

std::string render_format_message() {
    std::string out;
    {
        JsonObject object(out);
        append_string(object.key("type"), "format");
        append_string(object.key("codec"), CODEC);
        object.key("sampleRate") += std::to_string(SAMPLE_RATE);
        object.key("channels") += std::to_string(CHANNELS);
        object.key("chunkMs") += std::to_string(CHUNK_MS);
    }
    return out;
}

}  // namespace loudnest
