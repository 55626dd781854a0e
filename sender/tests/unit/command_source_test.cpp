/*
 * Runs short shell scripts through spawn_command_source and checks the queued chunks, the recorded
 * statistics and what becomes of the process. Tests of a finished run go through run_to_end, which
 * collects the queue on an io_context, joins the handle and then reads the statistics. Tests of a
 * live or killed process poll the shared statistics with wait_for_stats or end the source with
 * stop_and_join. Where a process must be found again, its script writes the ID to a file that
 * read_pid waits for.
 */
#include "audio/command_source.hpp"
#include "support/collect_chunks.hpp"
#include "support/stats_probe.hpp"

#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace loudnest {
namespace {

using test::wait_for_stats;

// A fresh file name under the test's temporary directory.
fs::path temp_path(const std::string& name) {
    // The process ID keeps test programs running side by side out of each other's files.
    const fs::path path =
        fs::path(::testing::TempDir()) / ("loudnest-command-" + std::to_string(::getpid()) + "-" + name);
    // A file left by an earlier process with the same ID would make read_pid return a stale
    // number.
    fs::remove_all(path);
    return path;
}

// The process ID a test script wrote with `echo $$ > file`, once it is there.
pid_t read_pid(const fs::path& file) {
    // Waits up to about 10 seconds: 1000 tries, 10 ms apart.
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(file);
        pid_t pid = 0;
        // A missing or still empty file gives no number and is tried again.
        if (in >> pid && pid > 0) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Callers must check for this before they signal the ID: kill(-1, ...) addresses a whole set
    // of processes, not one.
    return -1;
}

// Signal 0 delivers nothing and just tests the ID. A refusal such as EPERM still means that the
// process is there.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

struct CommandRun {
    std::vector<ChunkPtr> chunks;
    AudioSourceStats stats;
};

// Runs `command` until its queue ends and collects what it queued.
CommandRun run_to_end(const std::vector<std::string>& command) {
    asio::io_context io;
    auto stats = make_stats();
    auto started = spawn_command_source(command, stats, io.get_executor());
    if (!started) {
        // ASSERT macros need a void function, so this records the failure and the caller goes on
        // with an empty run.
        ADD_FAILURE() << started.error().one_line();
        return {};
    }
    // Set up before io.run(), which then works until the queue has ended.
    auto collected = test::collect_chunks(io, started->rx);
    io.run();
    // The queue ends only after the process has been waited for.
    started->handle.stop_and_join();
    return {collected.get(), audio_stats_snapshot(*stats)};
}

TEST(CommandSourceTest, RefusesAnEmptyCommand) {
    asio::io_context io;
    auto stats = make_stats();
    auto started = spawn_command_source({}, stats, io.get_executor());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().one_line(), "capture command is empty");
    // A failed spawn, in the next test, does leave the command in `source`.
    EXPECT_EQ(audio_stats_snapshot(*stats), AudioSourceStats{}) << "the statistics stay untouched";
}

TEST(CommandSourceTest, SpawnFailuresNameTheCommandAndCarryTheSystemError) {
    const fs::path dir = temp_path("not-a-program");
    fs::create_directories(dir);
    // A bare name, a path with a slash and a directory: the first two end in ENOENT, the directory
    // in EACCES.
    const struct {
        std::vector<std::string> command;
        std::string cause;
    } cases[] = {
        {{"loudnest-no-such-program", "--raw"}, "No such file or directory (os error 2)"},
        {{"./loudnest-no-such-program"}, "No such file or directory (os error 2)"},
        {{dir.string()}, "Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        asio::io_context io;
        auto stats = make_stats();
        auto started = spawn_command_source(c.command, stats, io.get_executor());
        ASSERT_FALSE(started) << c.command[0];
        // The words are joined by single spaces without quoting, and the same text appears in the
        // error and in `source`.
        std::string joined = c.command[0];
        for (std::size_t i = 1; i < c.command.size(); ++i) joined += " " + c.command[i];
        EXPECT_EQ(started.error().message(), "failed to spawn capture command: " + joined);
        EXPECT_EQ(started.error().causes(), std::vector<std::string>{c.cause});
        const auto snapshot = audio_stats_snapshot(*stats);
        EXPECT_EQ(snapshot.source, joined);
        EXPECT_FALSE(snapshot.running);
    }
    fs::remove_all(dir);
}

TEST(CommandSourceTest, QueuesTheOutputUnchangedAndRecordsTheExit) {
    const fs::path data = temp_path("output.raw");
    // With 7680 bytes to a chunk this is 23140 bytes: three whole chunks and a tail of 100 bytes
    // that is not queued.
    std::string bytes(CHUNK_BYTES * 3 + 100, '\0');
    // i * 13 alone repeats every 256 bytes, and 7680 is a multiple of 256, so the chunks would
    // look alike. Adding i / 509 makes byte 7680 a 15 where byte 0 is 0, so swapped chunks are
    // noticed.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
    std::ofstream(data, std::ios::binary) << bytes;

    // sh puts the first word after the script into $0, so the path needs no quoting inside the
    // script text.
    const CommandRun run = run_to_end({"sh", "-c", "cat \"$0\"; exit 1", data.string()});
    ASSERT_EQ(run.chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(std::string(run.chunks[i]->begin(), run.chunks[i]->end()), bytes.substr(i * CHUNK_BYTES, CHUNK_BYTES))
            << "chunk " << i;
    }
    EXPECT_EQ(run.stats.source, "sh -c cat \"$0\"; exit 1 " + data.string());
    EXPECT_EQ(run.stats.frames, 3u);
    // 3 * 7680: the unfinished tail is not counted either.
    EXPECT_EQ(run.stats.bytes, 23040u);
    EXPECT_FALSE(run.stats.running);
    EXPECT_EQ(run.stats.last_error, "capture stdout stopped: early eof; capture process exited: exit status: 1");
    fs::remove(data);
}

TEST(CommandSourceTest, DescribesHowTheProcessEnded) {
    // $$ is the shell's own ID, so the shell signals itself. ulimit -c 0 keeps the SIGSEGV case
    // from leaving a core dump.
    const std::pair<std::string, std::string> cases[] = {
        {"exit 0", "exit status: 0"},
        {"exit 3", "exit status: 3"},
        {"kill -KILL $$", "signal: 9 (SIGKILL)"},
        {"kill -TERM $$", "signal: 15 (SIGTERM)"},
        {"ulimit -c 0; kill -SEGV $$", "signal: 11 (SIGSEGV)"},
    };
    for (const auto& [script, ending] : cases) {
        const CommandRun run = run_to_end({"sh", "-c", script});
        EXPECT_TRUE(run.chunks.empty());
        EXPECT_EQ(run.stats.last_error, "capture stdout stopped: early eof; capture process exited: " + ending);
        EXPECT_FALSE(run.stats.running);
    }
}

TEST(CommandSourceTest, AFailedExitCarriesTheLastErrorLine) {
    const std::string stopped = "capture stdout stopped: early eof; capture process exited: ";
    // After a failure the last line that is not blank follows in parentheses, without its carriage
    // return: "reason\r\n\n" gives "(reason)". After exit 0 the line is left out.
    const std::pair<std::string, std::string> cases[] = {
        {"echo 'loudnest-macos-capture: no sound server answered: Connection refused' >&2; exit 1",
         stopped + "exit status: 1 (loudnest-macos-capture: no sound server answered: Connection refused)"},
        {"printf 'reason\\r\\n\\n' >&2; kill -KILL $$", stopped + "signal: 9 (SIGKILL) (reason)"},
        {"echo 'loudnest-macos-capture started' >&2; exit 0", stopped + "exit status: 0"},
    };
    for (const auto& [script, expected] : cases) {
        asio::io_context io;
        auto stats = make_stats();
        auto started = spawn_command_source({"sh", "-c", script}, stats, io.get_executor());
        ASSERT_TRUE(started) << started.error().one_line();
        // The line and the end arrive on two threads in either order; the text waits for both.
        const auto snapshot =
            wait_for_stats(*stats, [&](const AudioSourceStats& s) { return !s.running && s.last_error == expected; });
        // Compared again so that a mismatch prints both texts.
        EXPECT_EQ(snapshot.last_error, expected) << script;
        EXPECT_FALSE(snapshot.running);
        started->handle.stop_and_join();
    }
}

TEST(CommandSourceTest, ErrorLinesReplaceTheLastError) {
    asio::io_context io;
    auto stats = make_stats();
    // exec puts sleep in the shell's place: the pipes stay open, and no second process is left
    // behind when this one is killed.
    auto started = spawn_command_source({"sh", "-c", "printf 'starting\\r\\nready\\n' >&2; exec sleep 30"}, stats,
                                        io.get_executor());
    ASSERT_TRUE(started) << started.error().one_line();
    // The output reader marks the source running when it starts, which may come after the lines.
    const auto snapshot =
        wait_for_stats(*stats, [](const AudioSourceStats& s) { return s.last_error == "ready" && s.running; });
    EXPECT_EQ(snapshot.last_error, "ready");
    EXPECT_TRUE(snapshot.running) << "the output is still open";
}

TEST(CommandSourceTest, ReleasingTheSourceKillsAndReapsTheProcess) {
    const fs::path pid_file = temp_path("pid");
    asio::io_context io;
    auto stats = make_stats();
    // exec keeps the process ID, so the number the shell wrote is also that of the sleep.
    auto started = spawn_command_source({"sh", "-c", "echo $$ > \"$0\"; exec sleep 30", pid_file.string()}, stats,
                                        io.get_executor());
    ASSERT_TRUE(started) << started.error().one_line();
    const pid_t pid = read_pid(pid_file);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(process_exists(pid));

    started->handle.stop_and_join();
    // We are its parent: a zombie would still answer kill(pid, 0).
    EXPECT_FALSE(process_exists(pid));
    const auto snapshot = audio_stats_snapshot(*stats);
    EXPECT_FALSE(snapshot.running);
    ASSERT_TRUE(snapshot.last_error);
    // Just the ending is compared; how the reading stopped is left open.
    EXPECT_TRUE(snapshot.last_error->ends_with("capture process exited: signal: 9 (SIGKILL)")) << *snapshot.last_error;
    fs::remove(pid_file);
}

TEST(CommandSourceTest, ReleasingDoesNotWaitForOthersHoldingThePipes) {
    const fs::path pid_file = temp_path("grandchild-pid");
    asio::io_context io;
    auto stats = make_stats();
    // The background sleep inherits both pipes and outlives the killed shell.
    auto started = spawn_command_source({"sh", "-c", "sleep 30 & echo $! > \"$0\"; exec sleep 30", pid_file.string()},
                                        stats, io.get_executor());
    ASSERT_TRUE(started) << started.error().one_line();
    const pid_t grandchild = read_pid(pid_file);
    // Also keeps the -1 of a timed-out read_pid away from the kill below.
    ASSERT_GT(grandchild, 0);

    // Released on another thread, so that a hang shows as a failed wait instead of blocking right
    // here.
    auto released = std::async(std::launch::async, [&] { started->handle.stop_and_join(); });
    // 10 seconds is well short of the 30 for which the grandchild holds the pipes. EXPECT rather
    // than ASSERT, so the grandchild is killed even if this fails.
    EXPECT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ::kill(grandchild, SIGKILL);
    released.wait();
    fs::remove(pid_file);
}

// Whoever starts a source must therefore do it on a thread that lives as long as the capture
// should.
TEST(CommandSourceTest, TheProcessDiesWithTheThreadThatStartedIt) {
    asio::io_context io;
    auto stats = make_stats();
    // Held outside the thread, so that the end seen below comes from the thread's exit and not
    // from releasing the source.
    std::optional<StartedSource> source;
    std::thread starter([&] {
        auto started = spawn_command_source({"sh", "-c", "exec sleep 30"}, stats, io.get_executor());
        if (started) source.emplace(std::move(*started));
    });
    starter.join();
    ASSERT_TRUE(source);
    const auto snapshot = wait_for_stats(*stats, [](const AudioSourceStats& s) { return !s.running && s.last_error; });
    EXPECT_EQ(snapshot.last_error, "capture stdout stopped: early eof; capture process exited: signal: 9 (SIGKILL)");
}

}  // namespace
}  // namespace loudnest
