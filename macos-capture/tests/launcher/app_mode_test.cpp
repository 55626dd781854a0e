// The launcher in this process on the stand-in platform, with a script in the sender's place.

#include "launcher/app_mode.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "backends/standin/standin_backend.hpp"
#include "recording_process.hpp"
#include "temporary_directory.h"

namespace loudnest::helper {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records its arguments, then either copies standard input until a signal ends it ("wait") or
// takes 64 bytes of it and exits with the status written in "behaviour".
constexpr const char* FAKE_SENDER = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$0" "$@" > "$dir/arguments"
behaviour=$(cat "$dir/behaviour")
if [ "$behaviour" = wait ]; then exec cat > "$dir/input"; fi
head -c 64 > "$dir/input"
exit "$behaviour"
)";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class AppModeRig {
public:
    explicit AppModeRig(const std::string& behaviour, bool with_sender = true) {
        fs::create_directory(dir.path() / "run");
        // Unique to this rig, so no other test's sender is taken for a stale one.
        process.environment = {{"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                               {"LOUDNEST_PORT", std::to_string(40000 + ::getpid() % 20000)}};
        if (with_sender) {
            std::ofstream(dir.path() / "loudnest-sender") << FAKE_SENDER;
            fs::permissions(dir.path() / "loudnest-sender", fs::perms::owner_all);
        }
        std::ofstream(dir.path() / "behaviour") << behaviour;
    }

    std::future<int> start() {
        return std::async(std::launch::async, [this] {
            return run_app_mode((dir.path() / "loudnest-macos-capture").string(), backend, process.process());
        });
    }

    // Feeds audio until the launcher is done.
    int feed_until_done(std::future<int>& launcher) {
        while (launcher.wait_for(20ms) != std::future_status::ready) backend.deliver_audio(ten_milliseconds());
        return launcher.get();
    }

    // Polls the status file for at most ten seconds until `wanted` holds; its last text.
    std::string wait_for_status(const std::function<bool(const std::string&)>& wanted) {
        std::string text;
        for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
            text = read_file(status_file());
            if (wanted(text)) break;
            std::this_thread::sleep_for(10ms);
        }
        return text;
    }

    fs::path status_file() const {
        return dir.path() / "run" / ("loudnest-sender-" + process.environment.at("LOUDNEST_PORT") + "-status.txt");
    }

    static std::vector<float> ten_milliseconds() {
        std::vector<float> samples(960);
        for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 == 0 ? 0.5f : -0.5f;
        return samples;
    }

    testing::TemporaryDirectory dir;
    StandinBackend backend;
    testing::RecordingProcess process;
};

TEST(AppMode, FeedsTheSenderItStartsAndEndsWithIt) {
    struct Case {
        std::string sender_exit;
        int launcher_exit;
        std::string last_status;
    };
    // A clean exit leaves the last capture line; "ok: ..." then never follows the sender's end.
    for (const Case& c : {Case{"3", 3, "loudnest-sender exited: 3"}, Case{"0", 0, "ok: "}}) {
        AppModeRig rig(c.sender_exit);
        auto launcher = rig.start();
        EXPECT_EQ(rig.feed_until_done(launcher), c.launcher_exit);

        const std::string sender = (fs::canonical(rig.dir.path()) / "loudnest-sender").string();
        EXPECT_EQ(read_file(rig.dir.path() / "arguments"),
                  sender + "\n--port\n" + rig.process.environment.at("LOUDNEST_PORT") +
                      "\n--input\nstdin\n--status-file\n" + rig.status_file().string() + "\n");
        EXPECT_EQ(read_file(rig.dir.path() / "input").size(), 64u);
        const std::string status = read_file(rig.status_file());
        EXPECT_EQ(status.substr(0, c.last_status.size()), c.last_status);
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(read_file(rig.status_file()), status) << "the capture went on after the sender ended";
        EXPECT_TRUE(rig.process.exits().empty());
    }
}

TEST(AppMode, StatusRefreshesWhileTheSenderRunsAndATerminationSignalEndsTheSenderToo) {
    for (const int signal : {SIGTERM, SIGINT}) {
        AppModeRig rig("wait");
        auto launcher = rig.start();
        const std::string first =
            rig.wait_for_status([](const std::string& text) { return text.rfind("ok: screenFrames=", 0) == 0; });
        ASSERT_EQ(first.rfind("ok: screenFrames=", 0), 0u) << first;
        // Every second a fresh line; the audio delivered meanwhile shows in it.
        rig.backend.deliver_audio(AppModeRig::ten_milliseconds());
        const std::string later = rig.wait_for_status([&](const std::string& text) { return text != first; });
        EXPECT_NE(later.find("audioBuffers=1 "), std::string::npos) << later;

        ::kill(::getpid(), signal);
        ASSERT_EQ(launcher.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(launcher.get(), 128 + SIGTERM);
        EXPECT_EQ(read_file(rig.status_file()), "loudnest-sender exited: 15");
        // What the sender was fed reached it.
        EXPECT_GE(read_file(rig.dir.path() / "input").size(), 3840u);
    }
}

TEST(AppMode, ASenderThatCannotStartIsReportedAndTheStatusStaysEmpty) {
    AppModeRig rig("0", /*with_sender=*/false);
    std::ofstream(rig.status_file()) << "ok: an earlier run";
    auto launcher = rig.start();
    ASSERT_EQ(launcher.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(launcher.get(), 1);
    const std::string sender = (fs::canonical(rig.dir.path()) / "loudnest-sender").string();
    EXPECT_EQ(rig.process.standard_error.text(),
              "PC Loudnest Sender failed to start: cannot run " + sender + ": No such file or directory\n");
    EXPECT_TRUE(fs::exists(rig.status_file()));
    EXPECT_EQ(read_file(rig.status_file()), "");
    EXPECT_FALSE(rig.backend.last_target);
}

}  // namespace
}  // namespace loudnest::helper
