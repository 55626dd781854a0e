/*
 * Runs the sender with small shell and Python scripts as its audio source and watches it from
 * outside, through its health document, its page, its exit status and the process table. The
 * fixture gives a test its own directory and port; script writes a program there and args turns
 * its path into a sender command line. From then on a test waits for readiness, polls health until
 * the state it wants appears, and checks the rest of that same document. Other tests follow the
 * capture process itself, by a process ID it wrote or by a pipe it inherited, to show that it ends
 * with the sender.
 */
#include "support/health_probe.hpp"

#include "lifetime/bound_spawn.hpp"
#include "lifetime/removal.hpp"
#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace loudnest::test {
namespace {

// A scratch directory for one test's scripts and files.
class CaptureCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test's name keep test programs that run side by side out of each
        // other's files. Process IDs are reused, so a leftover directory of the same name is
        // cleared first.
        dir_ = fs::path(::testing::TempDir()) / ("loudnest-capture-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        port_ = free_port();
    }
    void TearDown() override { remove_test_directory(dir_); }

    // An executable file at `name` in the scratch directory.
    std::string script(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / name;
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement. Linux refuses to execute a file that is still open for writing.
        std::ofstream(path) << text;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    std::vector<std::string> args(const std::string& command) const {
        // The whole command goes in as one argument, and the sender splits it into words: "sleep
        // 300" has to start sleep with the argument 300.
        return {"--no-gui", "--port", std::to_string(port_), "--capture-command", command};
    }

    // The process ID a script wrote with `echo $$ > file`, once it is there.
    pid_t read_pid(const fs::path& file) const {
        // Waits up to 1000 times 10 ms, about 10 s. The shell creates the file before echo fills
        // it, so an empty file is normal for a moment: the extraction fails and the next round
        // reads it again. After the last round the result is -1, which callers have to check
        // before they use it as a process ID.
        for (int i = 0; i < 1000; ++i) {
            std::ifstream in(file);
            pid_t pid = 0;
            if (in >> pid && pid > 0) return pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    fs::path dir_;
    std::uint16_t port_ = 0;
};

// Dead: gone, or a zombie left to whoever adopted it.
bool process_dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The line reads "42 (sh) Z 1 ...", with the state letter two places after the bracket that
    // closes the name. A name may itself hold spaces and brackets, so the last bracket is the one
    // to look for. Here it is at index 6, and index 8 holds Z.
    const std::size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

bool wait_dead(pid_t pid) {
    // A kill takes effect some time after the sender is gone, so this allows about 10 s before it
    // gives up.
    for (int i = 0; i < 1000; ++i) {
        if (process_dead(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(CaptureCommandTest, ContinuousAudioIsQueuedAsItComes) {
    // 20 ms of 0.25 every 20 ms, paced by the clock.
    const std::string writer = script("writer.py",
                                      "#!/usr/bin/python3\n"
                                      "import struct, sys, time\n"
                                      "chunk = struct.pack('<f', 0.25) * 1920\n"
                                      "start = time.monotonic()\n"
                                      "n = 0\n"
                                      "while True:\n"
                                      "    sys.stdout.buffer.write(chunk)\n"
                                      "    sys.stdout.buffer.flush()\n"
                                      "    n += 1\n"
                                      "    time.sleep(max(0.0, start + n * 0.02 - time.monotonic()))\n");
    // Taken before the sender starts, so the measured time is longer than the writer's own. The
    // upper bound on chunks therefore holds however slow the start is: 2.1 s allows 105 chunks
    // plus the 10 of slack.
    const auto started = std::chrono::steady_clock::now();
    SenderProcess sender(SenderOptions(args(writer)));
    ASSERT_TRUE(sender.wait_ready());
    const auto doc =
        wait_for_health(port_, [](const json::object& d) { return d.at("audio_frames").as_int64() >= 100; });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::int64_t frames = doc.at("audio_frames").as_int64();
    EXPECT_GE(frames, 100);
    // Chunks arrive at the writer's pace and none is made twice (a pipe's worth of slack).
    EXPECT_LE(frames, static_cast<std::int64_t>(seconds * 50) + 10);
    // A chunk is 960 frames of two 4-byte floats, 7680 bytes, which is also what the script packs:
    // 1920 floats.
    EXPECT_EQ(doc.at("audio_bytes").as_int64(), frames * 7680);
    EXPECT_EQ(doc.at("audio_source").as_string(), writer);
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());
    // 0.25 is a power of two and exact both as float and as double, so plain equality works.
    EXPECT_EQ(doc.at("audio_peak_level").as_double(), 0.25);
    EXPECT_EQ(last_error(doc), "<none>");
}

TEST_F(CaptureCommandTest, StartFailuresEndTheSender) {
    const std::string directory = (dir_ / "a-directory").string();
    fs::create_directories(directory);
    // A program that does not exist and one that cannot be executed give different system errors,
    // and both must reach the user. The last command mixes a space, a tab and the ideographic
    // space U+3000, so white space beyond ASCII counts as blank too.
    const std::pair<std::string, std::string> cases[] = {
        {"loudnest-no-such-capture --raw",
         "Error: failed to spawn capture command: loudnest-no-such-capture --raw\n\nCaused by:\n"
         "    No such file or directory (os error 2)\n"},
        {directory, "Error: failed to spawn capture command: " + directory +
                        "\n\nCaused by:\n    Permission denied (os error 13)\n"},
        {"", "Error: capture command is empty\n"},
        {" \t\u3000", "Error: capture command is empty\n"},
    };
    for (const auto& [command, error] : cases) {
        const CompletedRun run = run_sender(args(command));
        EXPECT_EQ(run.status, 1) << command;
        EXPECT_EQ(run.err, error);
        EXPECT_EQ(run.out, "") << "nothing is ready";
    }
}

TEST_F(CaptureCommandTest, AFailedCaptureKeepsItsReasonOnThePageAndInHealth) {
    // The script writes two lines before it exits, and the text expected below carries just the
    // second. The greeting must not hide the reason that came after it.
    const std::string command = script("no-server.sh",
                                       "#!/bin/sh\n"
                                       "echo 'loudnest-macos-capture started' >&2\n"
                                       "echo \"loudnest-macos-capture: no sound server answered: can't connect\" >&2\n"
                                       "exit 1\n");
    SenderProcess sender(SenderOptions(args(command)));
    ASSERT_TRUE(sender.wait_ready());
    const std::string expected =
        "capture stdout stopped: early eof; capture process exited: exit status: 1 "
        "(loudnest-macos-capture: no sound server answered: can't connect)";
    // The line and the exit come on two threads; whichever is last, the text holds both.
    const auto doc = wait_for_health(port_, [&](const json::object& d) { return last_error(d) == expected; });
    EXPECT_EQ(last_error(doc), expected);
    EXPECT_FALSE(doc.at("audio_source_running").as_bool());
    EXPECT_EQ(doc.at("audio_frames").as_int64(), 0);
    // The limit of one millisecond makes this a question about now: the sender has had its chance
    // to end while health was polled.
    EXPECT_FALSE(sender.wait_exit(std::chrono::milliseconds(1))) << "the service outlives its source";

    const std::string page = http_request(port_, "GET", "/").body;
    // The same text as in health, with the apostrophe of "can't" written as an HTML entity.
    const std::string escaped =
        "capture stdout stopped: early eof; capture process exited: exit status: 1 "
        "(loudnest-macos-capture: no sound server answered: can&#39;t connect)";
    EXPECT_NE(page.find("<p class=\"warn\">캡처 중지됨 · 0 frames · " + escaped +
                        " · peak 0.000</p><p>응답하는 사운드 서버가 없습니다."),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("\n    <code>" + escaped + "</code>\n"), std::string::npos);
}

TEST_F(CaptureCommandTest, AProcessKilledBySignalSaysWhich) {
    // The shell sends the signal to itself, so the process ends by signal and has no exit status
    // to report.
    const std::string command = script("killed.sh", "#!/bin/sh\nkill -KILL $$\n");
    SenderProcess sender(SenderOptions(args(command)));
    ASSERT_TRUE(sender.wait_ready());
    const auto doc = wait_for_health(port_, [](const json::object& d) {
        return !d.at("audio_source_running").as_bool() && !d.at("last_audio_error").is_null();
    });
    EXPECT_EQ(last_error(doc), "capture stdout stopped: early eof; capture process exited: signal: 9 (SIGKILL)");
}

TEST_F(CaptureCommandTest, ErrorLinesAreShownEscapedOnThePage) {
    const std::string line = "<b>&\"'</b> 캡처";
    // Inside the shell's single quotes an apostrophe is made by closing them, adding one in double
    // quotes and opening them again. The printed line ends in CR LF, and the expected text has
    // neither. The final exec keeps the process alive, so the error line appears while the source
    // still counts as running.
    const std::string command =
        script("markup.sh",
               "#!/bin/sh\nprintf '%s\\r\\n' '" + std::string("<b>&\"'\"'\"'</b> 캡처") + "' >&2\nexec sleep 300\n");
    SenderProcess sender(SenderOptions(args(command)));
    ASSERT_TRUE(sender.wait_ready());
    const auto doc = wait_for_health(port_, [&](const json::object& d) { return last_error(d) == line; });
    EXPECT_EQ(last_error(doc), line);
    EXPECT_TRUE(doc.at("audio_source_running").as_bool());
    const std::string page = http_request(port_, "GET", "/").body;
    EXPECT_NE(page.find("&lt;b&gt;&amp;&quot;&#39;&lt;/b&gt; 캡처"), std::string::npos) << page;
    // The escaped form alone would not show that the raw markup is absent as well.
    EXPECT_EQ(page.find("<b>&"), std::string::npos);
}

TEST_F(CaptureCommandTest, TheCaptureProcessDiesWithTheSenderHoweverItEnds) {
    // SIGKILL cannot be caught, so in that round the sender gets no chance to stop the capture
    // process itself. The other three can be handled.
    for (const int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
        // A file for each signal, so that read_pid cannot pick up the process ID of the round
        // before.
        const fs::path pid_file = dir_ / ("pid-" + std::to_string(sig));
        // $$ is the shell's process ID, and exec turns that same process into sleep, so the number
        // written stays the right one to watch.
        const std::string command = script("sleeper-" + std::to_string(sig) + ".sh",
                                           "#!/bin/sh\necho $$ > " + pid_file.string() + "\nexec sleep 300\n");
        SenderProcess sender(SenderOptions(args(command)));
        ASSERT_TRUE(sender.wait_ready());
        const pid_t capture = read_pid(pid_file);
        ASSERT_GT(capture, 0);
        // Without this a capture process that had died early would let the check after the signal
        // pass for nothing.
        ASSERT_FALSE(process_dead(capture));
        sender.signal(sig);
        ASSERT_TRUE(sender.wait_exit());
        EXPECT_TRUE(wait_dead(capture)) << "after signal " << sig;
        // If the expectation failed, this keeps a sleep of 300 s from staying behind after the
        // test.
        if (!process_dead(capture)) ::kill(capture, SIGKILL);
    }
}

TEST_F(CaptureCommandTest, TheCaptureProcessDiesWhenTheStartFailsAfterIt) {
    // Hold the port so that binding, which comes after the source, fails.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    // The capture process inherits the sender's standard input from the moment it is
    // forked, so the pipe's write end sees a reader for as long as any of them lives:
    // this works even when the process is killed before its first instruction.
    int input[2];
    // Close-on-exec keeps both ends out of the new program, apart from the copy that dup2 puts on
    // its standard input. A stray copy of the read end would count as a living reader.
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    SpawnActions actions;
    actions.dup2(input[0], STDIN_FILENO);
    actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.open(STDERR_FILENO, "/dev/null", O_WRONLY);
    std::vector<std::string> words = {LOUDNEST_SENDER_BIN};
    for (const auto& arg : args("sleep 300")) words.push_back(arg);
    // The test's own read end is closed straight after this, because it too is a reader and would
    // keep POLLERR from showing up.
    const pid_t sender = spawn_bound(words, actions);
    ::close(input[0]);

    int status = 0;
    // The sender has to be gone before the pipe is looked at, since its own standard input is a
    // reader as well.
    ASSERT_EQ(::waitpid(sender, &status, 0), sender);
    ::close(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    pollfd writer{input[1], POLLOUT, 0};
    // With a timeout of 0 this looks at one moment. An empty pipe that has a reader reports
    // POLLOUT and one without reports POLLERR, so poll returns 1 either way and the next line
    // tells the two apart.
    ASSERT_EQ(::poll(&writer, 1, 0), 1);
    EXPECT_TRUE(writer.revents & POLLERR) << "a capture process outlived the failed start";
    ::close(input[1]);
}

// The sender, linked into a layout of our own, finds the helper it would find there.
TEST_F(CaptureCommandTest, AutoModeFindsTheHelperWhereTheLayoutPutsIt) {
    const std::string helper_text = "#!/bin/sh\nexec sleep 300\n";
    struct Layout {
        std::string name;
        std::string sender;  // relative to the layout
        std::vector<std::string> helpers;  // scripts, relative
        std::vector<std::string> directories;
        std::optional<std::string> override_path;  // relative
        std::string expected;  // relative
    };
    // The sender is expected to find a helper beside itself or in the Resources directory of a
    // bundle, and to prefer an override that exists. An override that points nowhere falls back to
    // the helper beside it. The bundle's expected path keeps its ".." because health is compared
    // as text, not as a resolved path.
    const Layout layouts[] = {
        {"beside",
         "bin/loudnest-sender",
         {"bin/loudnest-macos-capture"},
         {},
         std::nullopt,
         "bin/loudnest-macos-capture"},
        {"bundle",
         "X.app/Contents/MacOS/loudnest-sender",
         {"X.app/Contents/Resources/loudnest-macos-capture"},
         {},
         std::nullopt,
         "X.app/Contents/MacOS/../Resources/loudnest-macos-capture"},
        {"override",
         "bin/loudnest-sender",
         {"bin/loudnest-macos-capture", "tools/my-capture"},
         {},
         "tools/my-capture",
         "tools/my-capture"},
        {"missing-override",
         "bin/loudnest-sender",
         {"bin/loudnest-macos-capture"},
         {},
         "tools/gone",
         "bin/loudnest-macos-capture"},
    };
    for (const auto& layout : layouts) {
        const fs::path root = dir_ / layout.name;
        fs::create_directories((root / layout.sender).parent_path());
        // A hard link gives the program a real path inside the layout without a copy. It needs the
        // scratch directory and the built sender on one file system, and throws otherwise.
        fs::create_hard_link(LOUDNEST_SENDER_BIN, root / layout.sender);
        for (const auto& helper : layout.helpers) script(layout.name + "/" + helper, helper_text);
        // The rounds share one port, so a sender must be gone before the next starts. It is local
        // to the loop body for that reason.
        SenderOptions options({"--no-gui", "--port", std::to_string(port_)});
        options.program = (root / layout.sender).string();
        if (layout.override_path)
            options.extra_env.push_back("LOUDNEST_CAPTURE_HELPER=" + (root / *layout.override_path).string());
        SenderProcess sender(options);
        ASSERT_TRUE(sender.wait_ready()) << layout.name << ": " << sender.stderr_text();
        EXPECT_EQ(health(port_).at("audio_source").as_string(), (root / layout.expected).string()) << layout.name;
    }
}

TEST_F(CaptureCommandTest, AutoModeTakesADirectoryBesideTheSenderAndFailsToStartIt) {
    // A directory under the helper's name: it is picked by that name, and the failure comes when
    // it is executed.
    fs::create_directories(dir_ / "bin/loudnest-macos-capture");
    fs::create_hard_link(LOUDNEST_SENDER_BIN, dir_ / "bin/loudnest-sender");
    SenderOptions options({"--no-gui", "--port", std::to_string(port_)});
    options.program = (dir_ / "bin/loudnest-sender").string();
    SenderProcess sender(options);
    ASSERT_EQ(sender.wait_exit(), 1);
    EXPECT_EQ(sender.stderr_text(),
              "Error: failed to spawn capture command: " + (dir_ / "bin/loudnest-macos-capture").string() +
                  "\n\nCaused by:\n    Permission denied (os error 13)\n");
}

}  // namespace
}  // namespace loudnest::test
