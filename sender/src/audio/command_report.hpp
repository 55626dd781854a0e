#pragma once

#include "audio/stats.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace loudnest {

// The capture command's last error, made from what the process says and how it ends.
// While it runs, each line on its standard error replaces the text, and its output
// failing replaces it with why. Once it has ended, the text says how, followed by its
// last non-empty line in parentheses unless it exited with status 0: the reason a
// helper gives before it exits stays visible, whichever of the two arrives first.
class CommandReport {
public:
    explicit CommandReport(StatsHandle stats) : stats_(std::move(stats)) {}

    // A line from the process's standard error.
    void line(std::string text);
    // Its standard output failed (it may still run).
    void output_stopped(const std::string& why);
    // It has ended: `how` says so, and `failed` whether its last line explains it.
    void ended(std::string how, bool failed);

private:
    // The output's failure, if any, then how the process ended and its last line.
    void show_ending(AudioSourceStats& s) const;

    const StatsHandle stats_;
    // Held across each change of the statistics, so that the text made last holds
    // everything known; taken before the statistics' own lock.
    std::mutex mutex_;
    std::string last_line_;
    std::optional<std::string> output_failure_;
    std::optional<std::string> ending_;
    bool failed_ = false;
};

}  // namespace loudnest
