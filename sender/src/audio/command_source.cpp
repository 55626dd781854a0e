/*
 * Runs a capture command with two threads: one turns its standard output into queued chunks, then
 * reaps it and reports the ending, while the other passes its standard-error lines to the same
 * report. The calling thread spawns the process and returns the queue's receiver with a handle
 * whose stop function unblocks both threads.
 */
#include "audio/command_source.hpp"

#include "audio/child_process.hpp"
#include "audio/chunk_reader.hpp"
#include "audio/command_report.hpp"
#include "audio/line_reader.hpp"
#include "audio/stop_signal.hpp"

namespace loudnest {
namespace {

// For display only: words are not quoted, so {"rec", "a b"} shows as "rec a b", while the spawn
// still gets two separate words.
std::string join_words(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

// Cuts the process's output into chunks until it ends or nobody takes them, then
// reaps the process and reports how it ended.
void run_output_reader(UniqueFd output, std::shared_ptr<ChildProcess> process, SourceSender tx, StatsHandle stats,
                       std::shared_ptr<CommandReport> report) {
    update_stats(*stats, [](AudioSourceStats& s) { s.running = true; });
    if (auto failure = forward_fd_chunks(output.get(), tx, *stats)) report->output_stopped(*failure);
    // May block long after the output has ended, if the process closed it early; the stop
    // function's kill can still end this wait.
    auto end = process->wait();
    if (end) {
        report->ended("capture process exited: " + end->text(), !end->success());
    } else {
        report->ended("failed to wait for capture process: " + end.error().message(), true);
    }
}

void run_error_reader(UniqueFd errors, std::shared_ptr<StopSignal> stop, std::shared_ptr<CommandReport> report) {
    read_lines(errors.get(), stop->fd(), [&](std::string line) { report->line(std::move(line)); });
}

}  // namespace

Result<StartedSource> spawn_command_source(const std::vector<std::string>& command, StatsHandle stats,
                                           const boost::asio::any_io_executor& executor) {
    if (command.empty()) return Error("capture command is empty");
    const std::string joined = join_words(command);
    update_stats(*stats, [&](AudioSourceStats& s) {
        s.source = joined;
        s.running = false;
        s.last_error.reset();
    });

    auto started = ChildProcess::spawn(command);
    if (!started) return std::move(started).error().context("failed to spawn capture command: " + joined);

    auto stop = std::make_shared<StopSignal>();
    auto [tx, rx] = make_source_queue(executor);
    // The kill ends the wait for the process. Closing the queue and raising the signal free the
    // two readers even if a descendant of the command still holds the pipes open.
    std::function<void()> stop_source = [process = started->process, closer = rx.closer(), stop] {
        process->kill();
        closer.close();
        stop->raise();
    };
    auto report = std::make_shared<CommandReport>(stats);
    std::vector<std::thread> threads;
    threads.emplace_back(run_error_reader, std::move(started->stderr_pipe), stop, report);
    // The report is moved only here, after the error thread took its copy; in the reverse order
    // that thread would get a null pointer.
    threads.emplace_back(run_output_reader, std::move(started->stdout_pipe), std::move(started->process), std::move(tx),
                         std::move(stats), std::move(report));
    return StartedSource{std::move(rx), SourceHandle(std::move(stop_source), std::move(threads))};
}

}  // namespace loudnest
