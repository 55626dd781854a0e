// The sender's auto input with the capture helper built beside it, on a private sound server.

#include "headless_sender_test.hpp"
#include "pulse_daemon.hpp"
#include "sound_server.hpp"
#include "tone_analysis.hpp"

#include "support/health_probe.hpp"
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;
using test::last_error;
using test::wait_for_health;

std::vector<pid_t> child_pids(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
        std::ifstream in(task.path() / "children");
        pid_t pid = 0;
        while (in >> pid) children.push_back(pid);
    }
    return children;
}

// Gone, or a zombie nobody has reaped yet: either way it runs no more.
bool process_ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return true;
    const auto close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool waits_for_end(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// start_sender() gives no input option: the sender's auto input runs the helper found beside it.
class CaptureHelperTest : public HeadlessSenderTest {
protected:
    // The helper the sender runs; waits for it to appear.
    pid_t helper_pid() {
        for (int i = 0; i < 500; ++i) {
            const auto children = child_pids(sender_->pid());
            if (!children.empty()) return children.front();
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // Ends the sender and checks that its helper did not outlive it.
    void stop_sender_and_expect_no_helper_left() {
        const auto helpers = child_pids(sender_->pid());
        const pid_t sender_pid = sender_->pid();
        sender_.reset();
        EXPECT_TRUE(process_ended(sender_pid));
        for (const pid_t helper : helpers)
            EXPECT_TRUE(waits_for_end(helper, 5s)) << "helper " << helper << " left running";
    }

    void TearDown() override {
        if (sender_) stop_sender_and_expect_no_helper_left();
    }
};

// The same capture against PulseAudio and against PipeWire's PulseAudio server.
class CaptureOnEachServerTest : public CaptureHelperTest, public ::testing::WithParamInterface<ServerKind> {
protected:
    SoundServer& start_server() {
        server_ = start_sound_server(GetParam(), 48000);
        return *server_;
    }

    // The sender and its helper end first: a client left running would make the server's
    // runtime directory again while the server removes it.
    void TearDown() override {
        CaptureHelperTest::TearDown();
        server_.reset();
    }

private:
    std::unique_ptr<SoundServer> server_;
};

INSTANTIATE_TEST_SUITE_P(Servers, CaptureOnEachServerTest, ::testing::ValuesIn(ALL_SERVER_KINDS),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(CaptureOnEachServerTest, AutoInputRunsTheHelperBesideTheSenderAndStreamsWhatTheDefaultOutputPlays) {
    SoundServer& server = start_server();
    ASSERT_TRUE(server.ready()) << server.log_text();
    server.play_tone(48000);
    start_sender();

    // The helper's error lines are read beside its audio: its first chunk can come first.
    const auto doc = wait_for_health(
        port_, [](const json::object& d) { return d.at("audio_frames").as_int64() > 0 && last_error(d) != "<none>"; });
    const std::string source(doc.at("audio_source").as_string());
    EXPECT_EQ(fs::path(source), fs::path(LOUDNEST_SENDER_BIN).parent_path() / "loudnest-macos-capture");
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());
    // The start line is all the helper says on standard error, and the sender shows its last line.
    EXPECT_EQ(last_error(doc), "loudnest-macos-capture started");
    // The page has no source line; it shows the helper's last word.
    EXPECT_NE(test::http_request(port_, "GET", "/").body.find("loudnest-macos-capture started"), std::string::npos);

    const auto left = loud_left_channel(port_, sender_->token());
    ASSERT_EQ(left.size(), 9600u) << "no tone reached the client";
    EXPECT_NEAR(dominant_frequency(left, 48000.0), 440.0, 4.0);
}

TEST_P(CaptureOnEachServerTest, FollowsTheDefaultOutputToAnotherSinkWithoutARestart) {
    SoundServer& server = start_server();
    ASSERT_TRUE(server.ready()) << server.log_text();
    ASSERT_TRUE(server.add_null_sink("loudnest_e2e_second", "Second Output"));
    server.play_tone(48000, 440);
    server.play_tone(48000, 660, "loudnest_e2e_second");
    start_sender();
    const pid_t helper = helper_pid();
    ASSERT_GT(helper, 0);

    test::WsClient client(port_, "/ws?token=" + sender_->token());
    ASSERT_TRUE(client.read()) << "format message";
    const auto before = loud_left_channel(client);
    ASSERT_EQ(before.size(), 9600u);
    EXPECT_NEAR(dominant_frequency(before, 48000.0), 440.0, 4.0);

    ASSERT_EQ(server.pactl({"set-default-sink", "loudnest_e2e_second"}), 0);
    // The server moves playing streams to the new default as well: end the old tone, so that
    // only the second sink's own tone is left to hear.
    server.stop_tone();
    double heard = 0.0;
    for (int window = 0; window < 20 && std::fabs(heard - 660.0) > 4.0; ++window) {
        const auto left = loud_left_channel(client);
        ASSERT_EQ(left.size(), 9600u) << "the stream stopped after the default output changed";
        heard = dominant_frequency(left, 48000.0);
    }
    EXPECT_NEAR(heard, 660.0, 4.0);
    EXPECT_EQ(helper_pid(), helper);
    EXPECT_FALSE(process_ended(helper));
}

TEST_F(CaptureHelperTest, WithoutASoundServerTheHelperFailsFastAndTheSenderShowsWhy) {
    PulseDaemon nothing(std::nullopt, /*start=*/false);
    const fs::path log = fs::temp_directory_path() / ("loudnest-helper-" + std::to_string(::getpid()) + ".log");
    fs::remove(log);
    {
        Child helper({LOUDNEST_HELPER_BIN}, log);
        EXPECT_EQ(helper.wait(5s), 1) << file_text(log);
    }
    const std::string text = file_text(log);
    fs::remove(log);
    EXPECT_TRUE(text.starts_with("loudnest-macos-capture: no sound server answered: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;

    start_sender();
    // However the helper's line and its end arrive, the sender keeps the line as the reason.
    const auto doc = wait_for_health(port_, [](const json::object& d) {
        return !d.at("audio_source_running").as_bool() && last_error(d).find("exit status: 1") != std::string::npos;
    });
    const std::string error = last_error(doc);
    EXPECT_NE(error.find("capture process exited: exit status: 1 (loudnest-macos-capture: no sound server answered: "),
              std::string::npos)
        << error;
    const auto page = test::http_request(port_, "GET", "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(
        page.body.find("capture process exited: exit status: 1 (loudnest-macos-capture: no sound server answered"),
        std::string::npos);
    // The hint for Linux, not the one for an earlier sender that an early end of output suggests.
    EXPECT_NE(page.body.find("응답하는 사운드 서버가 없습니다."), std::string::npos);
    EXPECT_EQ(page.body.find("이전 PC Loudnest Sender가 남아 있을 수 있습니다."), std::string::npos);
    EXPECT_FALSE(sender_->wait_exit(1ms));
}

// What a client saw over a stretch of time: when each chunk came and its left channel.
struct Received {
    std::vector<std::chrono::steady_clock::time_point> times;
    std::vector<std::vector<float>> left;
};

TEST_P(CaptureOnEachServerTest, KeepsStreamingWhileTheSoundServerRestarts) {
    SoundServer& server = start_server();
    ASSERT_TRUE(server.ready()) << server.log_text();
    server.play_tone(48000);
    start_sender();
    const pid_t helper = helper_pid();

    test::WsClient client(port_, "/ws?token=" + sender_->token());
    ASSERT_TRUE(client.read()) << "format message";
    ASSERT_EQ(loud_left_channel(client).size(), 9600u) << "no tone before the restart";

    // The client reads on its own thread, so a blocking restart does not hide a gap.
    Received received;
    std::mutex mutex;
    // Joined however the test ends, so a failure cannot end the process under the sender.
    std::jthread reader([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            const auto message = client.read(3s);
            if (!message) return;
            std::vector<float> left(960);
            for (std::size_t frame = 0; frame < 960 && message->data.size() == 7680; ++frame) {
                std::memcpy(&left[frame], message->data.data() + frame * 8, 4);
            }
            std::lock_guard lock(mutex);
            received.times.push_back(std::chrono::steady_clock::now());
            received.left.push_back(std::move(left));
        }
    });

    // Polls what the reader has seen, up to `limit`.
    const auto wait_until = [&](auto&& seen, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (seen()) return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(10ms);
        }
    };
    wait_until([&] { return received.times.size() >= 25; }, 10s);  // half a second of stream
    const auto restart_at = std::chrono::steady_clock::now();
    const bool restarted = server.restart();
    const auto back_at = std::chrono::steady_clock::now();
    if (restarted) server.play_tone(48000);
    // Four seconds of stream once the server is back: gaps and the tone's return show in them.
    wait_until([&] { return !received.times.empty() && received.times.back() - back_at > 4s; }, 20s);
    reader.request_stop();
    reader.join();
    ASSERT_TRUE(restarted) << server.log_text();

    ASSERT_GT(received.times.size(), 100u);
    std::chrono::steady_clock::duration longest{};
    for (std::size_t i = 1; i < received.times.size(); ++i) {
        longest = std::max(longest, received.times[i] - received.times[i - 1]);
    }
    EXPECT_LT(longest, 2s) << "the stream stalled for "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    EXPECT_GT(received.times.back() - restart_at, 3s) << "the stream ended after the restart";

    // The tone again soon after the server is back.
    std::optional<std::chrono::steady_clock::duration> tone_again;
    for (std::size_t i = 0; i < received.times.size() && !tone_again; ++i) {
        if (received.times[i] < back_at) continue;
        const float loudest = *std::max_element(received.left[i].begin(), received.left[i].end());
        if (loudest > 0.25f) tone_again = received.times[i] - back_at;
    }
    ASSERT_TRUE(tone_again) << "no tone after the restart";
    std::cout << "tone again " << std::chrono::duration_cast<std::chrono::milliseconds>(*tone_again).count()
              << " ms after the server answered; longest gap "
              << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms\n";
    // PulseAudio's fresh null sink renders its first block two seconds after it starts, whoever
    // records it (PipeWire's at once); the helper is back well before that, and silence fills
    // the time until then.
    EXPECT_LT(*tone_again, 3s);

    // The tone again, in the last second.
    std::vector<float> last_second;
    for (std::size_t i = received.left.size() - 50; i < received.left.size(); ++i) {
        last_second.insert(last_second.end(), received.left[i].begin(), received.left[i].end());
    }
    const float peak = *std::max_element(last_second.begin(), last_second.end());
    EXPECT_GT(peak, 0.25f) << "silence after the restart";
    EXPECT_NEAR(dominant_frequency(last_second, 48000.0), 440.0, 4.0);
    EXPECT_EQ(helper_pid(), helper);
}

TEST_P(CaptureOnEachServerTest, ASoundServerAwayForTenSecondsEndsTheCaptureAfterSilenceAllAlong) {
    SoundServer& server = start_server();
    ASSERT_TRUE(server.ready()) << server.log_text();
    const fs::path log = fs::temp_directory_path() / ("loudnest-helper-away-" + std::to_string(::getpid()) + ".log");
    fs::remove(log);
    std::optional<int> status;
    {
        Child helper({LOUDNEST_HELPER_BIN}, log);
        // Started once the start line is out.
        for (int i = 0; i < 500 && file_text(log).find("loudnest-macos-capture started") == std::string::npos; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        server.stop();
        const auto stopped_at = std::chrono::steady_clock::now();
        const auto bytes_at_stop = fs::file_size(log);
        EXPECT_FALSE(helper.wait(9s)) << "ended before ten seconds away";
        status = helper.wait(3s);
        const auto away = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped_at).count();
        // Silence all the while, at real-time pace (7680 bytes per 20 ms, give or take a chunk a second).
        const double seconds_written = double(fs::file_size(log) - bytes_at_stop) / 384000.0;
        EXPECT_GT(seconds_written, 9.5) << "over " << away << " s away";
        EXPECT_LT(seconds_written, away + 0.1);
    }
    const std::string text = file_text(log);
    fs::remove(log);
    EXPECT_EQ(status, 1);
    const std::string expected =
        "loudnest-macos-capture: the sound server went away and did not come back: no answer for 10 s: ";
    const auto line = text.rfind(expected);
    ASSERT_NE(line, std::string::npos) << text.substr(text.size() > 300 ? text.size() - 300 : 0);
    EXPECT_EQ(text.find('\n', line), text.size() - 1) << "the failure is the last thing written";
}

}  // namespace
}  // namespace loudnest::e2e
