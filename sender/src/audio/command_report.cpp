/*
 * Keeps the last non-empty line, the output failure and the ending under one lock, and rewrites
 * the statistics' error text on each event. Until the ending is known the newest event wins; after
 * that the text is rebuilt from all three, so a line arriving late still finds its place.
 */
#include "audio/command_report.hpp"

namespace loudnest {

void CommandReport::line(std::string text) {
    std::lock_guard lock(mutex_);
    // An empty line says nothing about why the process ends.
    if (!text.empty()) last_line_ = text;
    update_stats(*stats_, [&](AudioSourceStats& s) {
        if (ending_) {
            show_ending(s);
        } else {
            s.last_error = std::move(text);
        }
    });
}

void CommandReport::output_stopped(const std::string& why) {
    std::lock_guard lock(mutex_);
    output_failure_ = "capture stdout stopped: " + why;
    update_stats(*stats_, [&](AudioSourceStats& s) { s.last_error = *output_failure_; });
}

void CommandReport::ended(std::string how, bool failed) {
    std::lock_guard lock(mutex_);
    ending_ = std::move(how);
    failed_ = failed;
    update_stats(*stats_, [&](AudioSourceStats& s) {
        s.running = false;
        show_ending(s);
    });
}

void CommandReport::show_ending(AudioSourceStats& s) const {
    // Assigning first discards the previous text, so rebuilding after a late line never appends
    // the ending twice.
    s.last_error = output_failure_;
    std::string ending = *ending_;
    if (failed_ && !last_line_.empty()) ending += " (" + last_line_ + ")";
    append_error(s, std::move(ending));
}

}  // namespace loudnest
