// The Debian package that scripts/package built (in $LOUDNEST_PACKAGE_DIR): its fields and files,
// Debian's checker, then installed with apt, its menu entry run as a desktop would, and removed.

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "app_launcher.hpp"
#include "gui/xvfb_display.hpp"
#include "support/sender_process.hpp"
#include "tone_analysis.hpp"

namespace loudnest::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Output {
    std::optional<int> status;
    std::string text;  // standard output and error together
};

// Runs `argv` to its end and keeps what it printed.
Output run(const std::vector<std::string>& argv, std::chrono::milliseconds limit = 60s) {
    char name[] = "/tmp/loudnest-package-test-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    Output out;
    out.status = run_tool(argv, name, limit);
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    out.text = text.str();
    ::unlink(name);
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

fs::path package_file() {
    const char* dir = ::getenv("LOUDNEST_PACKAGE_DIR");
    if (!dir) return {};
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("loudnest_") && name.ends_with(".deb")) found.push_back(entry.path());
    }
    return found.size() == 1 ? fs::absolute(found.front()) : fs::path();
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        deb_ = package_file();
        ASSERT_FALSE(deb_.empty()) << "LOUDNEST_PACKAGE_DIR must name the directory where scripts/package left one "
                                      "loudnest_*.deb";
    }

    // The control fields, names without the colon; a continued field keeps its lines.
    std::map<std::string, std::string> fields() const {
        const Output info = run({DPKG_DEB_PROGRAM, "--field", deb_.string()});
        EXPECT_EQ(info.status, 0) << info.text;
        std::map<std::string, std::string> result;
        std::string last;
        for (const auto& line : lines(info.text)) {
            if (!line.empty() && line.front() == ' ') {
                result[last] += "\n" + line;
            } else if (const auto colon = line.find(": "); colon != std::string::npos) {
                last = line.substr(0, colon);
                result[last] = line.substr(colon + 2);
            }
        }
        return result;
    }

    fs::path deb_;
};

TEST_F(Package, FieldsSayWhatItIsAndWhatItNeeds) {
    const Output info = run({DPKG_DEB_PROGRAM, "-I", deb_.string()});
    ASSERT_EQ(info.status, 0) << info.text;
    EXPECT_TRUE(contains(info.text, " control ")) << info.text;
    EXPECT_TRUE(contains(info.text, " md5sums ")) << info.text;

    auto field = fields();
    EXPECT_EQ(field["Package"], "loudnest");
    EXPECT_EQ(field["Version"], LOUDNEST_VERSION);
    EXPECT_EQ(field["Architecture"], lines(run({DPKG_PROGRAM, "--print-architecture"}).text).at(0));
    EXPECT_EQ(field["Section"], "sound");
    // From the binaries: the C library, the sound server's client library, the window's and
    // the QR code's libraries; none of the build's -dev packages.
    const std::string& depends = field["Depends"];
    for (const char* library : {"libc6 ", "libstdc++6 ", "libpulse0 ", "libglfw3 ", "libqrencode4 "}) {
        EXPECT_TRUE(contains(depends, library)) << library << " not in: " << depends;
    }
    // The helper resamples nothing: the sound server delivers 48 kHz.
    EXPECT_FALSE(contains(depends, "libsoxr")) << depends;
    EXPECT_FALSE(contains(depends, "-dev")) << depends;
    EXPECT_FALSE(contains(depends, "pulseaudio")) << "a sound server is recommended, not required: " << depends;
    EXPECT_TRUE(field["Recommends"].starts_with("pulseaudio | pipewire-pulse")) << field["Recommends"];
    const auto description = lines(field["Description"]);
    ASSERT_GE(description.size(), 3u);
    EXPECT_EQ(description[0], "stream what this computer plays to phones on the network");
    EXPECT_TRUE(contains(description[1], "Loudnest turns a computer into a wireless audio source")) << description[1];
}

TEST_F(Package, HoldsBothProgramsTheIconAndTheMenuEntryUnderUsr) {
    const Output listing = run({DPKG_DEB_PROGRAM, "-c", deb_.string()});
    ASSERT_EQ(listing.status, 0) << listing.text;
    // "-rwxr-xr-x root/root 123 2026-12-16 08:00 ./usr/bin/loudnest-sender"
    const std::regex entry(R"(^(\S+) (\S+)\s+\d+ \S+ \S+ \./(.*)$)");
    std::map<std::string, std::pair<std::string, std::string>> files;  // path: mode, owner
    for (const auto& line : lines(listing.text)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, entry)) << line;
        files[match[3]] = {match[1], match[2]};
        EXPECT_TRUE(match[3].str().empty() || match[3].str().starts_with("usr/")) << line;
        EXPECT_EQ(match[2], "root/root") << line;
    }
    const std::map<std::string, std::string> expected{
        {"usr/bin/loudnest-sender", "-rwxr-xr-x"},
        {"usr/bin/loudnest-macos-capture", "-rwxr-xr-x"},
        {"usr/share/icons/hicolor/512x512/apps/loudnest-sender.png", "-rw-r--r--"},
        {"usr/share/applications/loudnest-sender.desktop", "-rw-r--r--"},
    };
    for (const auto& [path, mode] : expected) {
        ASSERT_TRUE(files.contains(path)) << path << " missing from:\n" << listing.text;
        EXPECT_EQ(files[path].first, mode) << path;
    }
    for (const auto& [path, file] : files) {
        if (file.first.front() == 'd') {
            EXPECT_EQ(file.first, "drwxr-xr-x") << path;
        }
    }
}

TEST_F(Package, DebiansCheckerFindsNothing) {
    // --fail-on error,warning would pass silently over the rest; every tag counts here.
    const Output lintian = run({LINTIAN_PROGRAM, "--display-info", "--tag-display-limit", "0", deb_.string()}, 300s);
    ASSERT_TRUE(lintian.status) << "lintian did not finish";
    std::vector<std::string> tags;
    for (const auto& line : lines(lintian.text)) {
        // "E: loudnest: tag-name detail"; lintian's own notes (N:) and warnings about itself
        // (running as root) are not about the package.
        if (line.size() > 3 && line[1] == ':' && contains(line, " loudnest")) tags.push_back(line);
    }
    EXPECT_TRUE(tags.empty()) << lintian.text;
}

TEST_F(Package, ProgramsNameNoPlaceInTheTreeTheyWereBuiltFrom) {
    const fs::path dir = fs::temp_directory_path() / ("loudnest-package-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    const Output unpacked = run({DPKG_DEB_PROGRAM, "-x", deb_.string(), dir.string()});
    ASSERT_EQ(unpacked.status, 0) << unpacked.text;
    for (const char* program : {"usr/bin/loudnest-sender", "usr/bin/loudnest-macos-capture"}) {
        std::ifstream in(dir / program, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << program;
        EXPECT_FALSE(contains(bytes, LOUDNEST_SOURCE_DIR)) << program << " names " << LOUDNEST_SOURCE_DIR;
    }
    fs::remove_all(dir);
}

// Every path of the installed package, as dpkg lists it.
std::vector<fs::path> installed_paths() {
    std::vector<fs::path> paths;
    for (const auto& line : lines(run({DPKG_PROGRAM, "-L", "loudnest"}).text)) {
        if (!line.empty() && line.front() == '/' && line != "/.") paths.emplace_back(line);
    }
    return paths;
}

bool installed() { return run({DPKG_QUERY_PROGRAM, "-W", "-f=${Status}", "loudnest"}).text == "install ok installed"; }

// The Exec key's words, a quoted word as the entry format quotes it.
std::vector<std::string> exec_words(const fs::path& entry) {
    std::ifstream in(entry);
    std::string exec;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Exec=")) exec = line.substr(5);
    }
    std::vector<std::string> words;
    std::smatch match;
    const std::regex word(R"re("([^"]*)"|(\S+))re");
    for (auto at = exec.cbegin(); std::regex_search(at, exec.cend(), match, word); at = match.suffix().first) {
        words.push_back(match[1].matched ? match[1].str() : match[2].str());
    }
    return words;
}

// The token of the payload line the sender printed, from the launcher's log.
std::string payload_token(const std::string& log) {
    std::smatch match;
    return std::regex_search(log, match, std::regex("Payload: loudnest://connect\\?\\S*[?&]token=([^&\\s]+)"))
               ? match[1].str()
               : std::string();
}

// Removes the package when a test that installed it ends early.
struct InstalledForTest {
    ~InstalledForTest() {
        if (installed()) run({DPKG_PROGRAM, "--purge", "loudnest"});
    }
};

TEST_F(Package, InstalledTheMenuEntryStreamsAndRemovalLeavesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "Not installed: installing a package needs root";
    if (installed())
        GTEST_SKIP() << "Not installed: loudnest is already installed here, and the test does not replace it";

    ::setenv("DEBIAN_FRONTEND", "noninteractive", 1);
    InstalledForTest guard;
    const Output install = run({APT_GET_PROGRAM, "install", "-y", deb_.string()}, 300s);
    ASSERT_EQ(install.status, 0) << install.text;
    ASSERT_TRUE(installed());
    const std::vector<fs::path> paths = installed_paths();
    ASSERT_FALSE(paths.empty());

    const fs::path entry = "/usr/share/applications/loudnest-sender.desktop";
    const auto words = exec_words(entry);
    ASSERT_EQ(words, (std::vector<std::string>{"/usr/bin/loudnest-macos-capture", "--app"})) << entry;
    {
        // A display and a sound server of the test's own: the sender opens its window.
        test::XvfbDisplay display;
        PulseDaemon pulse;
        ASSERT_TRUE(pulse.ready()) << pulse.log_text();
        pulse.play_tone(48000);
        const std::uint16_t port = test::free_port();
        AppLauncher launcher(port, {}, words, "/usr/bin/loudnest-sender");
        ASSERT_TRUE(wait_for_health(port, [](const boost::json::object& doc) {
            return doc.at("audio_frames").as_int64() > 0;
        })) << launcher.log_text();
        const std::string token = payload_token(launcher.log_text());
        ASSERT_FALSE(token.empty()) << launcher.log_text();
        const auto left = loud_left_channel(port, token);
        ASSERT_EQ(left.size(), 9600u) << "no tone reached the client\n" << launcher.log_text();
        EXPECT_NEAR(dominant_frequency(left, 48000.0), 440.0, 4.0);
        launcher.stop(SIGTERM);
        EXPECT_EQ(launcher.wait(0ms), 128 + SIGTERM);
        EXPECT_TRUE(launcher.senders().empty());
    }

    const Output remove = run({APT_GET_PROGRAM, "remove", "-y", "loudnest"}, 300s);
    ASSERT_EQ(remove.status, 0) << remove.text;
    // Forgotten, or known as not installed; "rc" would be configuration left behind.
    const Output state = run({DPKG_QUERY_PROGRAM, "-W", "-f=${db:Status-Abbrev}", "loudnest"});
    EXPECT_TRUE(state.status != 0 || state.text.starts_with("un")) << state.text;
    for (const auto& path : paths) {
        std::error_code error;
        const auto status = fs::symlink_status(path, error);
        if (!fs::exists(status)) continue;
        // A directory stays only while another package owns it or has files in it.
        const bool shared = fs::is_directory(status) &&
                            (!fs::is_empty(path) || run({DPKG_QUERY_PROGRAM, "-S", path.string()}).status == 0);
        EXPECT_TRUE(shared) << path << " is left behind";
    }
}

}  // namespace
}  // namespace loudnest::e2e
