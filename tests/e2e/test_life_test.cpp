// What a test leaves behind: its fixtures go without aborting the run, and none of the
// programs it started outlives it.
#include "app_launcher.hpp"
#include "chromium.hpp"
#include "firefox.hpp"
#include "gui/xvfb_display.hpp"
#include "lifetime/removal.hpp"
#include "pipewire_daemon.hpp"
#include "private_network.hpp"
#include "pulse_daemon.hpp"
#include "support/health_probe.hpp"
#include "support/sender_process.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;

bool running(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && line.substr(close + 2, 1) != "Z";
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// A fixture, and the directory it removes as it goes.
struct Held {
    std::shared_ptr<void> fixture;
    fs::path dir;
};

struct FixtureCase {
    const char* name;
    std::function<bool()> available;
    std::function<Held(const fs::path& scratch)> make;
};

const FixtureCase FIXTURES[] = {
    {"PulseAudio", [] { return true; },
     [](const fs::path&) {
         auto daemon = std::make_shared<PulseDaemon>();
         return Held{daemon, daemon->dir()};
     }},
    {"PipeWire", [] { return true; },
     [](const fs::path&) {
         auto daemon = std::make_shared<PipeWireDaemon>();
         return Held{daemon, daemon->dir()};
     }},
    {"Chromium", [] { return Chromium::available(); },
     [](const fs::path& scratch) {
         return Held{std::make_shared<Chromium>(scratch), scratch / "profile"};
     }},
    {"Firefox", [] { return Firefox::available(); },
     [](const fs::path& scratch) {
         return Held{std::make_shared<Firefox>(scratch), scratch / "profile"};
     }},
    {"private network", [] { return ::geteuid() == 0; },
     [](const fs::path&) {
         auto network = std::make_shared<PrivateNetwork>();
         return Held{network, network->dir()};
     }},
};

// The fault this guards against: a straggler still writing into a fixture's directory made
// the fixture's destructor throw, which ended the whole test program.
TEST(TestLifeTest, EachFixtureGoesCleanlyWhileAProgramStillWritesIntoItsDirectory) {
    const fs::path scratch = fs::temp_directory_path() / ("loudnest-life-" + std::to_string(::getpid()));
    for (const auto& fixture : FIXTURES) {
        SCOPED_TRACE(fixture.name);
        if (!fixture.available()) {
            std::cout << "[ SKIPPED  ] " << fixture.name << " cannot start here\n";
            continue;
        }
        Held held = fixture.make(scratch);
        // A second and a half of new files, however busy the machine, started by the test and
        // not by the fixture; it makes the directory again when it finds it gone.
        Child straggler(
            {"/usr/bin/timeout", "1.5", "/bin/sh", "-c",
             "i=0; while :; do i=$((i+1)); { : > \"$0/straggler-$i\"; } 2>/dev/null || mkdir -p \"$0\"; done",
             held.dir.string()},
            "/dev/null");
        for (int i = 0; i < 500 && !fs::exists(held.dir / "straggler-2"); ++i) std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(fs::exists(held.dir / "straggler-2")) << "the straggler never wrote";
        held.fixture.reset();
        // The sound server ends what points at it; other fixtures wait the straggler out.
        EXPECT_TRUE(straggler.wait(10s));
        EXPECT_FALSE(fs::exists(held.dir)) << held.dir << " was left behind";
        test::remove_test_directory(scratch);
    }
}

TEST(TestLifeTest, ADirectoryThatCannotBeRemovedFailsTheTestWithTheReasonInsteadOfThrowing) {
    static const fs::path dir = fs::temp_directory_path() / ("loudnest-pinned-" + std::to_string(::getpid()));
    fs::create_directories(dir / "mount");
    // A mount point cannot be removed while it is mounted.
    if (::mount("none", (dir / "mount").c_str(), "tmpfs", 0, "size=1m") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "cannot mount here (needs root)";
    }
    EXPECT_NONFATAL_FAILURE(test::remove_test_directory(dir, 300ms), "cannot remove the test directory");
    ::umount((dir / "mount").c_str());
    EXPECT_TRUE(test::remove_test_directory(dir));
}

// Started by the test below in a test program of its own, which it then kills: a sound
// server, a sender with its capture helper, and app mode on a display of its own: the
// launcher and the sender it started, which by design outlives the launcher. Each is named
// in the file LOUDNEST_VICTIM_PIDS names.
TEST(TestLifeTest, DISABLED_VictimHoldsASenderItsHelperAndASoundServer) {
    const char* out = std::getenv("LOUDNEST_VICTIM_PIDS");
    ASSERT_NE(out, nullptr);
    test::XvfbDisplay display;
    PulseDaemon pulse(48000);
    ASSERT_TRUE(pulse.ready()) << pulse.log_text();
    const std::uint16_t port = test::free_port();
    test::SenderProcess sender(test::SenderOptions({"--no-gui", "--port", std::to_string(port)}));
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    pid_t helper = -1;
    for (int i = 0; i < 500 && helper < 0; ++i) {
        std::ifstream children("/proc/" + std::to_string(sender.pid()) + "/task/" + std::to_string(sender.pid()) +
                               "/children");
        if (!(children >> helper)) helper = -1;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(helper, 0) << "the sender started no helper";
    AppLauncher launcher(test::free_port());
    std::vector<pid_t> app_senders;
    for (int i = 0; i < 1000 && app_senders.empty(); ++i) {
        app_senders = launcher.senders();
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(app_senders.size(), 1u) << launcher.log_text();
    {
        std::ofstream pids(std::string(out) + ".part");
        pids << display.pid() << ' ' << pulse.pid() << ' ' << sender.pid() << ' ' << helper << ' ' << launcher.pid()
             << ' ' << app_senders.front() << '\n';
    }
    fs::rename(std::string(out) + ".part", out);
    std::this_thread::sleep_for(120s);
}

TEST(TestLifeTest, ATestProgramKilledMidRunLeavesNoProgramRunning) {
    const fs::path dir = fs::temp_directory_path() / ("loudnest-victim-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path pids_file = dir / "pids";
    std::vector<pid_t> started;
    pid_t victim_pid = -1;
    {
        Child victim({fs::read_symlink("/proc/self/exe").string(),
                      "--gtest_filter=TestLifeTest.DISABLED_VictimHoldsASenderItsHelperAndASoundServer",
                      "--gtest_also_run_disabled_tests"},
                     dir / "victim.log", ChildOptions{.env = {"LOUDNEST_VICTIM_PIDS=" + pids_file.string()}});
        for (int i = 0; i < 3000 && !fs::exists(pids_file); ++i) {
            if (victim.wait(0ms)) break;
            std::this_thread::sleep_for(10ms);
        }
        victim_pid = victim.pid();
        ASSERT_TRUE(fs::exists(pids_file)) << "the victim never got its programs up";
        std::ifstream in(pids_file);
        for (pid_t pid = 0; in >> pid;) started.push_back(pid);
        ASSERT_EQ(started.size(), 6u);
        for (const pid_t pid : started) ASSERT_TRUE(running(pid)) << pid;
        ::kill(victim.pid(), SIGKILL);
        EXPECT_EQ(victim.wait(10s), 128 + SIGKILL);
    }
    const char* names[] = {"X server", "sound server", "sender", "capture helper", "app launcher", "app's sender"};
    for (std::size_t i = 0; i < started.size(); ++i) {
        EXPECT_TRUE(ends_within(started[i], 10s)) << "the " << names[i] << " (" << started[i] << ") outlived the test";
    }
    // What the killed program could not remove is this test's to clean.
    test::remove_test_directory(fs::temp_directory_path() / ("loudnest-pulse-" + std::to_string(victim_pid)));
    test::remove_test_directory(dir);
}

}  // namespace
}  // namespace loudnest::e2e
