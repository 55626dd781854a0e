/*
 * Feeds bytes through a pipe to read_lines and collects the lines it passes to its callback. One
 * test closes the write end so that reading stops at end of stream; the other keeps it open and
 * relies on the stop signal.
 */
#include "audio/line_reader.hpp"

#include "audio/stop_signal.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace loudnest {
namespace {

// Lines from `input`, written all at once into a pipe that is then closed.
std::vector<std::string> lines_of(const std::string& input) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Nothing reads yet, so the input must fit in the pipe's buffer or this write would block; the
    // longest case is slightly over 20,000 bytes.
    EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    std::vector<std::string> lines;
    read_lines(fds[0], -1, [&](std::string line) { lines.push_back(std::move(line)); });
    ::close(fds[0]);
    return lines;
}

TEST(LineReaderTest, SplitsDiagnosticLines) {
    const std::string long_line(20000, 'x');
    // A carriage return is removed only directly before a newline, and a last line without a
    // newline is still delivered. Ill-formed UTF-8 ends the reading: "later" never arrives
    // although it is well formed.
    const struct {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"one\ntwo\n", {"one", "two"}},
        {"one\r\ntwo", {"one", "two"}},
        {"\n\n", {"", ""}},
        {"a\rb\n", {"a\rb"}},
        {"tail\r", {"tail\r"}},
        {"안녕\n", {"안녕"}},
        {long_line + "\nnext\n", {long_line, "next"}},
        {"good\n\xff\xfe bad\nlater\n", {"good"}},
        {"good\nhalf \xe2\x82", {"good"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.input), c.lines) << c.input;
}

TEST(LineReaderTest, StopsWhenSignalledWhileTheStreamStaysOpen) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    StopSignal stop;
    std::vector<std::string> lines;
    std::thread reader(
        [&] { read_lines(fds[0], stop.fd(), [&](std::string line) { lines.push_back(std::move(line)); }); });
    // May run before or after the reader starts waiting; both orders must end it, or join would
    // hang.
    stop.raise();
    reader.join();
    EXPECT_TRUE(lines.empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
}  // namespace loudnest
