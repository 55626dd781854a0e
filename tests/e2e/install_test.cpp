// `cmake --install` into a fresh prefix, then the installed menu entry run as a desktop would.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <map>

#include "app_launcher.hpp"
#include "gui/xvfb_display.hpp"
#include "support/health_probe.hpp"
#include "support/sender_process.hpp"

namespace loudnest::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::map<std::string, std::string> desktop_entry(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "[Desktop Entry]");
    while (std::getline(in, line)) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

// The Exec key's words: a quoted word as the entry format quotes it, with no escapes inside.
std::vector<std::string> exec_words(const std::string& exec) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < exec.size();) {
        if (exec[at] == ' ') {
            ++at;
        } else if (exec[at] == '"') {
            const auto close = exec.find('"', at + 1);
            words.push_back(exec.substr(at + 1, close - at - 1));
            at = close + 1;
        } else {
            const auto space = std::min(exec.find(' ', at), exec.size());
            words.push_back(exec.substr(at, space - at));
            at = space;
        }
    }
    return words;
}

TEST(Install, TheMenuEntryStartsTheInstalledAppMode) {
    // The sender opens its window, as it does on the desktop.
    test::XvfbDisplay display;
    PulseDaemon pulse;
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    pulse.play_tone(48000);
    // A prefix with a space, as a home directory may have.
    const fs::path prefix = fs::path(::getenv("XDG_RUNTIME_DIR")) / "Loudnest Prefix";
    ASSERT_EQ(run_tool({CMAKE_PROGRAM, "--install", LOUDNEST_BUILD_DIR, "--prefix", prefix.string()},
                       fs::path(::getenv("XDG_RUNTIME_DIR")) / "install.log", 60s),
              0);

    for (const char* file : {"bin/loudnest-sender", "bin/loudnest-macos-capture",
                             "share/icons/hicolor/512x512/apps/loudnest-sender.png"}) {
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    }
    auto entry = desktop_entry(prefix / "share/applications/loudnest-sender.desktop");
    EXPECT_EQ(entry["Type"], "Application");
    EXPECT_EQ(entry["Name"], "PC Loudnest Sender");
    EXPECT_EQ(entry["Icon"], "loudnest-sender");
    const auto words = exec_words(entry["Exec"]);
    ASSERT_EQ(words, (std::vector<std::string>{(prefix / "bin/loudnest-macos-capture").string(), "--app"}));

    const std::uint16_t port = test::free_port();
    const fs::path installedSender = fs::canonical(prefix / "bin/loudnest-sender");
    AppLauncher launcher(port, {}, words, installedSender);
    ASSERT_TRUE(wait_for_health(port, [](const boost::json::object& doc) {
        return test::last_error(doc).rfind("ok: recording the monitor of ", 0) == 0 &&
               doc.at("audio_frames").as_int64() > 0;
    })) << launcher.log_text();
    // The installed sender beside the installed helper, not the one in the build tree.
    EXPECT_EQ(launcher.senders().size(), 1u);
    launcher.stop(SIGTERM);
    // Under ThreadSanitizer a report turns the status into 66: the log then holds it.
    EXPECT_EQ(launcher.wait(0ms), 128 + SIGTERM) << launcher.log_text();
    EXPECT_TRUE(launcher.senders().empty());
}

}  // namespace
}  // namespace loudnest::e2e
