// The helper in app mode with the built sender, on a private sound server.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "app_launcher.hpp"
#include "gui/xvfb_display.hpp"
#include "sound_server.hpp"
#include "support/health_probe.hpp"
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;
using boost::json::object;

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool port_free(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// Two free ports, the second one digit longer than the first and beginning with it (4810, 48105).
std::pair<std::uint16_t, std::uint16_t> digit_prefix_ports() {
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (;;) {
        const auto shorter = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(2000, 6553)(random));
        const auto longer = static_cast<std::uint16_t>(shorter * 10 + 5);
        if (port_free(shorter) && port_free(longer)) return {shorter, longer};
    }
}

std::string last_error(const object& doc) { return test::last_error(doc); }

class AppModeOnEachServer : public ::testing::TestWithParam<ServerKind> {};

INSTANTIATE_TEST_SUITE_P(Servers, AppModeOnEachServer, ::testing::ValuesIn(ALL_SERVER_KINDS),
                         [](const auto& info) { return kind_name(info.param); });

TEST_P(AppModeOnEachServer, StartsTheSenderWithItsSixArgumentsFeedsItAndEndsWithIt) {
    // The sender opens its window, as it does on the desktop.
    test::XvfbDisplay display;
    const auto server = start_sound_server(GetParam());
    ASSERT_TRUE(server->ready()) << server->log_text();
    server->play_tone(48000);
    const std::uint16_t port = test::free_port();
    AppLauncher launcher(port);

    // The helper writes silence until the null sink renders its first block, so the tone's
    // level is what shows that the sound arrived.
    const auto live = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "ok: recording the monitor of ") && doc.at("audio_frames").as_int64() > 0 &&
               doc.at("audio_peak_level").to_number<double>() > 0.3;
    });
    ASSERT_TRUE(live) << launcher.log_text();
    EXPECT_TRUE(live->at("audio_source_running").as_bool());
    EXPECT_EQ(live->at("audio_source").as_string(), "stdin");

    const auto senders = launcher.senders();
    ASSERT_EQ(senders.size(), 1u);
    const pid_t sender = senders.front();
    EXPECT_EQ(process_arguments(sender),
              (std::vector<std::string>{built_sender().string(), "--port", std::to_string(port), "--input", "stdin",
                                        "--status-file", launcher.status_file().string()}));

    // The status file refreshes every second, and the page shows it.
    const std::string first = launcher.status_text();
    EXPECT_TRUE(starts_with(first, "ok: recording the monitor of ")) << first;
    EXPECT_TRUE(eventually([&] { return launcher.status_text() != first; }, 5s));
    const auto page = test::http_request(port, "GET", "/");
    EXPECT_NE(page.body.find("ok: recording the monitor of "), std::string::npos);

    ::kill(sender, SIGKILL);
    EXPECT_EQ(launcher.wait(10s), 128 + SIGKILL) << launcher.log_text();
    EXPECT_EQ(launcher.status_text(), "loudnest-sender exited: 9");
    EXPECT_TRUE(eventually([&] { return !process_alive(sender); }, 10s));
}

TEST(AppModeEndToEnd, ASecondLauncherEndsTheFirstOnesSenderAndNothingElse) {
    // The sender opens its window, as it does on the desktop.
    test::XvfbDisplay display;
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    pulse.play_tone(48000);
    const auto [port, longer_port] = digit_prefix_ports();
    // A sender on a port that merely starts with the same digits, from the same file.
    test::SenderOptions bystanderOptions({"--port", std::to_string(longer_port), "--no-gui", "--input", "mock"});
    bystanderOptions.program = built_sender().string();
    test::SenderProcess bystander(bystanderOptions);
    ASSERT_TRUE(bystander.wait_ready());

    AppLauncher first(port);
    ASSERT_TRUE(wait_for_health(port, [](const object& doc) { return starts_with(last_error(doc), "ok:"); }))
        << first.log_text();
    const auto firstSenders = first.senders();
    ASSERT_EQ(firstSenders.size(), 1u);

    AppLauncher second(port);
    // The first sender got SIGTERM; its launcher recorded that and ended with it.
    EXPECT_EQ(first.wait(20s), 128 + SIGTERM) << first.log_text();
    EXPECT_TRUE(eventually([&] { return !process_alive(firstSenders.front()); }, 10s));
    const auto secondLive = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "ok: recording the monitor of ") && doc.at("audio_frames").as_int64() > 0;
    });
    ASSERT_TRUE(secondLive) << second.log_text();
    const auto secondSenders = second.senders();
    ASSERT_EQ(secondSenders.size(), 1u);
    EXPECT_NE(secondSenders.front(), firstSenders.front());
    EXPECT_TRUE(starts_with(second.status_text(), "ok:")) << second.status_text();

    EXPECT_FALSE(bystander.wait_exit(0ms));
    EXPECT_TRUE(test::health(longer_port).at("audio_source_running").as_bool());

    // Ending the launcher ends its sender: nothing is left holding the port.
    second.stop(SIGTERM);
    EXPECT_EQ(second.wait(0ms), 128 + SIGTERM);
    EXPECT_TRUE(eventually([&] { return !process_alive(secondSenders.front()); }, 10s));
    EXPECT_TRUE(second.senders().empty());
}

TEST(AppModeEndToEnd, DeviceInputRecordsTheLoopbackDevicesMonitor) {
    // The sender opens its window, as it does on the desktop.
    test::XvfbDisplay display;
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    ASSERT_TRUE(pulse.add_null_sink("blackhole", "BlackHole 2ch"));
    pulse.play_tone(48000, 440, "blackhole");
    const std::uint16_t port = test::free_port();
    AppLauncher launcher(port, {{"LOUDNEST_INPUT", "device"}});

    const auto live = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "ok: recording the monitor of BlackHole 2ch, audioBuffers=") &&
               doc.at("audio_frames").as_int64() > 0 && doc.at("audio_peak_level").to_number<double>() > 0.3;
    });
    ASSERT_TRUE(live) << launcher.log_text() << "\n" << launcher.status_text();
    // Linux words only: nothing of the other platform's capture.
    for (const char* word : {"ScreenCaptureKit", "CoreAudio", "screenFrames", "macOS"}) {
        EXPECT_EQ(launcher.log_text().find(word), std::string::npos) << word;
    }
    EXPECT_NE(launcher.log_text().find("loudnest-input-device-capture started\n"), std::string::npos);

    const auto senders = launcher.senders();
    ASSERT_EQ(senders.size(), 1u);
    launcher.stop(SIGINT);
    EXPECT_EQ(launcher.wait(0ms), 128 + SIGTERM);
    EXPECT_TRUE(eventually([&] { return !process_alive(senders.front()); }, 10s));
}

TEST_P(AppModeOnEachServer, DeviceInputRecordsTheDefaultInputWhenItIsAMonitor) {
    // The sender opens its window, as it does on the desktop.
    test::XvfbDisplay display;
    const auto server = start_sound_server(GetParam());
    ASSERT_TRUE(server->ready()) << server->log_text();
    ASSERT_TRUE(server->add_null_sink("loudnest_e2e_second", "Second Output"));
    ASSERT_EQ(server->pactl({"set-default-source", "loudnest_e2e_second.monitor"}), 0);
    // Only the input's sink plays: a loud stream can have come from nowhere else.
    server->play_tone(48000, 660, "loudnest_e2e_second");
    const std::uint16_t port = test::free_port();
    AppLauncher launcher(port, {{"LOUDNEST_INPUT", "device"}});

    const auto live = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "ok: recording the monitor of Second Output, audioBuffers=") &&
               doc.at("audio_frames").as_int64() > 0 && doc.at("audio_peak_level").to_number<double>() > 0.3;
    });
    ASSERT_TRUE(live) << launcher.log_text() << "\n" << launcher.status_text();
    EXPECT_NE(launcher.log_text().find("loudnest-input-device-capture started\n"), std::string::npos);
    // The user's choice of input stays.
    EXPECT_EQ(server->pactl_output({"get-default-source"}), "loudnest_e2e_second.monitor");
}

TEST_P(AppModeOnEachServer, DeviceInputWithAMicAsTheInputRecordsTheDefaultOutputsMonitor) {
    test::XvfbDisplay display;
    const auto server = start_sound_server(GetParam());
    ASSERT_TRUE(server->ready()) << server->log_text();
    ASSERT_TRUE(server->add_null_source("loudnest_e2e_mic", "Desk Mic"));
    ASSERT_EQ(server->pactl({"set-default-source", "loudnest_e2e_mic"}), 0);
    server->play_tone(48000);
    const std::uint16_t port = test::free_port();
    AppLauncher launcher(port, {{"LOUDNEST_INPUT", "device"}});

    const auto live = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "ok: recording the monitor of ") && doc.at("audio_frames").as_int64() > 0 &&
               doc.at("audio_peak_level").to_number<double>() > 0.3;
    });
    ASSERT_TRUE(live) << launcher.log_text() << "\n" << launcher.status_text();
    EXPECT_EQ(server->pactl_output({"get-default-source"}), "loudnest_e2e_mic");
}

// PipeWire's PulseAudio server keeps a null sink whenever no other is left, so some output's
// monitor is always there: only PulseAudio can be left with none.
TEST(AppModeEndToEnd, DeviceInputWithoutAnyMonitorIsFatalAndSaysWhatToDo) {
    // The sender opens its window, as it does on the desktop.
    test::XvfbDisplay display;
    const auto server = start_sound_server(ServerKind::PulseAudio);
    ASSERT_TRUE(server->ready()) << server->log_text();
    ASSERT_EQ(server->pactl({"unload-module", "module-null-sink"}), 0);
    ASSERT_TRUE(server->add_null_source("loudnest_e2e_mic", "Desk Mic"));
    ASSERT_EQ(server->pactl({"set-default-source", "loudnest_e2e_mic"}), 0);
    const std::uint16_t port = test::free_port();
    AppLauncher launcher(port, {{"LOUDNEST_INPUT", "device"}});

    EXPECT_EQ(launcher.wait(20s), 1) << launcher.log_text();
    const std::string message =
        "no loopback input to record: the input is Desk Mic, not a monitor, and the default output has no "
        "monitor to record; use the auto input, which records the speakers' monitor, pick a monitor as the "
        "input, or set LOUDNEST_ALLOW_ANY_INPUT=1 to record Desk Mic anyway";
    EXPECT_NE(launcher.log_text().find("loudnest-input-device-capture: " + message + "\n"), std::string::npos)
        << launcher.log_text();
    EXPECT_EQ(launcher.status_text(), "capture failed: " + message);

    // The sender stays to show why; the page says what to do instead of asking for an output.
    const auto shown = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "capture failed: no loopback input to record");
    });
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->at("audio_source_running").as_bool());
    const auto page = test::http_request(port, "GET", "/");
    EXPECT_NE(page.body.find("자동 입력을 사용하면 스피커 출력의 모니터를 녹음합니다."), std::string::npos);
    EXPECT_NE(page.body.find("LOUDNEST_ALLOW_ANY_INPUT=1"), std::string::npos);
    EXPECT_EQ(page.body.find("녹음할 오디오 출력 장치가 없습니다."), std::string::npos);
    EXPECT_EQ(launcher.senders().size(), 1u);

    // The way out the message names: the switch records the input as it is.
    const std::uint16_t any_port = test::free_port();
    AppLauncher any(any_port, {{"LOUDNEST_INPUT", "device"}, {"LOUDNEST_ALLOW_ANY_INPUT", "1"}});
    const auto recording = wait_for_health(any_port, [](const object& doc) {
        return starts_with(last_error(doc), "ok: recording Desk Mic, audioBuffers=") &&
               doc.at("audio_frames").as_int64() > 0;
    });
    EXPECT_TRUE(recording) << any.log_text() << "\n" << any.status_text();
}

TEST(AppModeEndToEnd, WithoutASoundServerTheStatusFileSaysSo) {
    test::XvfbDisplay display;
    // Its socket is never made: clients find no server there.
    PulseDaemon nothing(std::nullopt, /*start=*/false);
    const std::uint16_t port = test::free_port();
    AppLauncher launcher(port);

    EXPECT_EQ(launcher.wait(20s), 1) << launcher.log_text();
    EXPECT_NE(launcher.log_text().find("loudnest-macos-capture: no sound server answered: "), std::string::npos)
        << launcher.log_text();
    EXPECT_TRUE(starts_with(launcher.status_text(), "capture failed: no sound server answered: "))
        << launcher.status_text();
    const auto shown = wait_for_health(port, [](const object& doc) {
        return starts_with(last_error(doc), "capture failed: no sound server answered");
    });
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->at("audio_source_running").as_bool());
}

}  // namespace
}  // namespace loudnest::e2e
