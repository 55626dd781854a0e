/*
 * Reads the sender's health document over HTTP while its audio source is the mock tone, a closed
 * or a written standard input, or a status file is folded in. A test takes a free port, starts the
 * sender and waits for readiness before the first request. Where the sender needs time to notice
 * something, the test polls until the document shows it, then checks the other fields in that same
 * document. Chunk and byte counts are tied together by the fixed chunk size of 7680 bytes.
 */
#include "support/health_probe.hpp"
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace json = boost::json;

namespace loudnest::test {
namespace {

TEST(HealthEndpointTest, MockToneRunsAtFiftyChunksPerSecond) {
    const std::uint16_t port = free_port();
    // The tone starts after this, so it cannot have made more chunks than the time since allows.
    const auto start = std::chrono::steady_clock::now();
    SenderProcess sender(SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port)}));
    ASSERT_TRUE(sender.wait_ready());

    const HttpReply reply = http_request(port, "GET", "/health");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    // Searched in the raw text, because looking keys up in the parsed object would not show their
    // order. It stops before the number of frames, which changes from run to run.
    const std::string keys_in_order =
        R"("status":"ok","codec":"pcm_f32le","sample_rate":48000,"channels":2,"chunk_ms":20,"audio_source":"mock tone","audio_source_running":true,"audio_frames":)";
    EXPECT_NE(reply.body.find(keys_in_order), std::string::npos) << reply.body;

    // Waiting for the first chunk keeps the start-up time out of the lower bound: two seconds from
    // here are about 100 chunks, and 75 are asked for.
    const auto first = wait_for_health(port, [](const json::object& d) { return d.at("audio_frames").as_int64() > 0; });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto second = health(port);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto frames = second.at("audio_frames").as_int64();
    EXPECT_EQ(second.at("audio_bytes").as_int64(), frames * 7680);
    // Paced by a 20 ms clock: about 50 per second over the run (loose bounds, not a timing test).
    EXPECT_GE(frames - first.at("audio_frames").as_int64(), 75);
    // Counted from before the start, so 2.2 s allow 110 chunks plus 3.
    EXPECT_LE(frames, static_cast<std::int64_t>(seconds * 50) + 3);
    EXPECT_LE(second.at("audio_peak_level").as_double(), 0.12);
    EXPECT_TRUE(second.at("last_audio_error").is_null());
}

TEST(HealthEndpointTest, ClosedStdinReportsEarlyEof) {
    const std::uint16_t port = free_port();
    // The next test passes true as a second argument to get an input it can write to. Without it
    // the source meets the end of its input at once.
    SenderProcess sender(SenderOptions({"--no-gui", "--input", "stdin", "--port", std::to_string(port)}));
    ASSERT_TRUE(sender.wait_ready());
    const auto doc = wait_for_health(port, [](const json::object& d) { return !d.at("last_audio_error").is_null(); });
    EXPECT_EQ(doc.at("audio_source").as_string(), "stdin");
    EXPECT_FALSE(doc.at("audio_source_running").as_bool());
    EXPECT_EQ(doc.at("last_audio_error").as_string(), "stdin stopped: early eof");
    EXPECT_EQ(doc.at("audio_frames").as_int64(), 0);
}

TEST(HealthEndpointTest, StdinBytesAreCountedAndThePartialChunkDropped) {
    const std::uint16_t port = free_port();
    SenderProcess sender(SenderOptions({"--no-gui", "--input", "stdin", "--port", std::to_string(port)}, true));
    ASSERT_TRUE(sender.wait_ready());
    // 23140 bytes: three whole chunks make the 23040 counted below, and the last 100 bytes fill no
    // chunk.
    const std::string input(7680 * 3 + 100, '\x01');
    sender.write_stdin(input.data(), input.size());
    sender.close_stdin();
    // The end of input is what sets the error, so once it is there the counts are final.
    const auto doc = wait_for_health(port, [](const json::object& d) { return !d.at("last_audio_error").is_null(); });
    EXPECT_EQ(doc.at("audio_frames").as_int64(), 3);
    EXPECT_EQ(doc.at("audio_bytes").as_int64(), 23040);
    EXPECT_EQ(doc.at("last_audio_error").as_string(), "stdin stopped: early eof");
}

TEST(HealthEndpointTest, StatusFileIsFoldedIn) {
    const std::uint16_t port = free_port();
    const std::string path = ::testing::TempDir() + "loudnest-status-" + std::to_string(port) + ".txt";
    std::remove(path.c_str());
    SenderProcess sender(
        SenderOptions({"--no-gui", "--input", "mock", "--port", std::to_string(port), "--status-file", path}));
    ASSERT_TRUE(sender.wait_ready());
    EXPECT_TRUE(health(port).at("last_audio_error").is_null()) << "a missing file changes nothing";

    // Of these texts just the first reads as running: after trimming it begins with "ok:" in lower
    // case. Capitals or a missing colon count as a failure, but the text is still shown.
    const std::pair<std::string, bool> cases[] = {
        {"  ok: screenFrames=3 audioBuffers=0 \n", true},
        {"OK: started", false},
        {"ok", false},
        {"macOS capture failed: no display\nsecond line", false},
    };
    for (const auto& [text, running] : cases) {
        FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(text.c_str(), file);
        std::fclose(file);
        // Asked for with no wait after the file is closed, so new content has to show in the very
        // next reply.
        const auto doc = health(port);
        EXPECT_EQ(doc.at("audio_source_running").as_bool(), running) << text;
        std::string trimmed = text;
        // Trims both ends and keeps the line break inside the last text, which health is expected
        // to keep too.
        trimmed.erase(0, trimmed.find_first_not_of(" \n"));
        trimmed.erase(trimmed.find_last_not_of(" \n") + 1);
        EXPECT_EQ(doc.at("last_audio_error").as_string(), trimmed);
    }
    FILE* file = std::fopen(path.c_str(), "w");
    std::fputs(" \n\t", file);
    std::fclose(file);
    EXPECT_TRUE(health(port).at("last_audio_error").is_null()) << "white space only changes nothing";
    std::remove(path.c_str());
    // A directory at the path cannot be read as a file even by root, for whom permission bits
    // would make no difference. The file has to be removed first to free the name.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    EXPECT_TRUE(health(port).at("last_audio_error").is_null()) << "an unreadable file changes nothing";
    ::rmdir(path.c_str());
}

}  // namespace
}  // namespace loudnest::test
