/*
 * Checks how the events of a capture command turn into the one error text kept in the statistics.
 * Lines it prints, the end of its output and its exit are played into a report in a chosen order,
 * and the resulting text is read back. While the command runs, the latest event replaces the text.
 * Once it has ended, the text is put together from how the output stopped, how the process ended
 * and, after a failure, its last line that was not empty.
 */
#include "audio/command_report.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace loudnest {
namespace {

struct Line {
    std::string text;
};
struct OutputStopped {};
// `failed` decides whether the command's last line is added in brackets after `how`.
struct Ended {
    std::string how;
    bool failed;
};
using Event = std::variant<Line, OutputStopped, Ended>;

// The last error after `events`, in their order.
std::optional<std::string> last_error_after(const std::vector<Event>& events) {
    // Each call starts with new statistics and a new report, so no text carries over from one
    // sequence to the next.
    auto stats = make_stats();
    CommandReport report(stats);
    for (const Event& event : events) {
        if (const auto* line = std::get_if<Line>(&event)) report.line(line->text);
        if (std::holds_alternative<OutputStopped>(event)) report.output_stopped("early eof");
        if (const auto* ended = std::get_if<Ended>(&event)) report.ended(ended->how, ended->failed);
    }
    return audio_stats_snapshot(*stats).last_error;
}

TEST(CommandReportTest, WhileRunningTheLatestWordWins) {
    EXPECT_EQ(last_error_after({Line{"starting"}, Line{"ready"}}), "ready");
    EXPECT_EQ(last_error_after({Line{"ready"}, Line{""}}), "") << "an empty line is shown too";
    EXPECT_EQ(last_error_after({Line{"ready"}, OutputStopped{}}), "capture stdout stopped: early eof");
    EXPECT_EQ(last_error_after({OutputStopped{}, Line{"still here"}}), "still here");

    auto stats = make_stats();
    // Set by hand, so that the checks below can tell which event clears it.
    update_stats(*stats, [](AudioSourceStats& s) { s.running = true; });
    CommandReport report(stats);
    report.line("x");
    report.output_stopped("early eof");
    EXPECT_TRUE(audio_stats_snapshot(*stats).running) << "only the end stops the source";
    report.ended("capture process exited: exit status: 1", true);
    EXPECT_FALSE(audio_stats_snapshot(*stats).running);
}

TEST(CommandReportTest, AFailedEndKeepsTheLastLineWhateverTheOrder) {
    // The line that explains the failure may be read before or after the exit is noticed, so every
    // order below has to give the same text.
    const Line reason{"loudnest-macos-capture: no sound server answered: Connection refused"};
    const Ended exit1{"capture process exited: exit status: 1", true};
    const std::string expected =
        "capture stdout stopped: early eof; capture process exited: exit status: 1 "
        "(loudnest-macos-capture: no sound server answered: Connection refused)";
    // The fourth order has an earlier line that the late reason must replace, even after the end.
    // The fifth has an empty line after the reason, which must not push it out.
    const std::vector<Event> orders[] = {
        {reason, OutputStopped{}, exit1},
        {OutputStopped{}, reason, exit1},
        {OutputStopped{}, exit1, reason},
        {Line{"loudnest-macos-capture started"}, OutputStopped{}, exit1, reason},
        {reason, Line{""}, OutputStopped{}, exit1},
    };
    for (const auto& events : orders) EXPECT_EQ(last_error_after(events), expected) << events.size() << " events";
}

TEST(CommandReportTest, HowEachEndReads) {
    // The text has up to three parts: the stop of the output, then "; " and the end, then the line
    // in brackets. A part without an event is left out along with its separator. After a clean
    // exit the line is dropped, whether it came before or after the end.
    const struct {
        const char* name;
        std::vector<Event> events;
        std::string expected;
    } cases[] = {
        {"no line",
         {OutputStopped{}, Ended{"capture process exited: exit status: 1", true}},
         "capture stdout stopped: early eof; capture process exited: exit status: 1"},
        {"only empty lines",
         {Line{""}, OutputStopped{}, Ended{"capture process exited: exit status: 1", true}},
         "capture stdout stopped: early eof; capture process exited: exit status: 1"},
        {"clean exit",
         {Line{"done"}, OutputStopped{}, Ended{"capture process exited: exit status: 0", false}},
         "capture stdout stopped: early eof; capture process exited: exit status: 0"},
        {"line after a clean exit",
         {OutputStopped{}, Ended{"capture process exited: exit status: 0", false}, Line{"bye"}},
         "capture stdout stopped: early eof; capture process exited: exit status: 0"},
        {"killed while its output was taken",
         {Line{"dying"}, Ended{"capture process exited: signal: 9 (SIGKILL)", true}},
         "capture process exited: signal: 9 (SIGKILL) (dying)"},
        {"wait failed",
         {Line{"why"}, OutputStopped{},
          Ended{"failed to wait for capture process: No child processes (os error 10)", true}},
         "capture stdout stopped: early eof; failed to wait for capture process: No child processes (os error 10) (why)"},
        {"markup is kept as it is",
         {Line{"<b>&'\"</b>"}, OutputStopped{}, Ended{"capture process exited: exit status: 2", true}},
         "capture stdout stopped: early eof; capture process exited: exit status: 2 (<b>&'\"</b>)"},
    };
    // The name tells which case failed, as they all share this one check.
    for (const auto& c : cases) EXPECT_EQ(last_error_after(c.events), c.expected) << c.name;
}

}  // namespace
}  // namespace loudnest
