/*
 * Compares the health document and the format message with exact literals, which fixes field
 * order, number formatting and string escaping. The statistics are filled in by hand, so no audio
 * source has to run.
 */
#include "service/pages/health.hpp"
#include "service/websocket/format_message.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace loudnest {
namespace {

TEST(HealthTest, FreshStartDocument) {
    EXPECT_EQ(render_health_json(AudioSourceStats{}),
              "{\"status\":\"ok\",\"codec\":\"pcm_f32le\",\"sample_rate\":48000,\"channels\":2,\"chunk_ms\":20,"
              "\"audio_source\":\"starting\",\"audio_source_running\":false,\"audio_frames\":0,\"audio_bytes\":0,"
              "\"audio_peak_level\":0,\"audio_rms_level\":0,\"last_audio_error\":null}");
}

TEST(HealthTest, FloatsAreShortestFloat32AndNonFiniteIsNull) {
    AudioSourceStats s;
    s.source = "mock tone";
    s.running = true;
    // The largest 64-bit unsigned value. Passing it through a double would round it to
    // 18446744073709551616.
    s.frames = 18446744073709551615ull;
    s.bytes = 7680;
    s.peak_level = 0.12f;
    // JSON has no spelling for NaN or infinity, so such a level is written as null to keep the
    // document parseable.
    s.rms_level = std::numeric_limits<float>::quiet_NaN();
    s.last_error = "quote \" backslash \\ <tag> & 'x'\n\x01";
    EXPECT_EQ(render_health_json(s),
              "{\"status\":\"ok\",\"codec\":\"pcm_f32le\",\"sample_rate\":48000,\"channels\":2,\"chunk_ms\":20,"
              "\"audio_source\":\"mock tone\",\"audio_source_running\":true,\"audio_frames\":18446744073709551615,"
              "\"audio_bytes\":7680,\"audio_peak_level\":0.12,\"audio_rms_level\":null,"
              "\"last_audio_error\":\"quote \\\" backslash \\\\ <tag> & 'x'\\n\\u0001\"}");
    // The two levels swap roles, so both fields are tested with a finite and a non-finite value.
    s.peak_level = std::numeric_limits<float>::infinity();
    s.rms_level = 0.084852815f;
    const std::string json = render_health_json(s);
    EXPECT_NE(json.find("\"audio_peak_level\":null,\"audio_rms_level\":0.084852815,"), std::string::npos) << json;
}

TEST(HealthTest, FormatMessageIsTheFixed82Bytes) {
    const std::string text = render_format_message();
    EXPECT_EQ(text, "{\"type\":\"format\",\"codec\":\"pcm_f32le\",\"sampleRate\":48000,\"channels\":2,\"chunkMs\":20}");
    EXPECT_EQ(text.size(), 82u);
}

}  // namespace
}  // namespace loudnest
