#include "audio/command_source.hpp"

#include "audio/child_process.hpp"
#include "audio/chunk_reader.hpp"
#include "audio/line_reader.hpp"
#include "audio/stop_signal.hpp"

namespace loudnest {
namespace {

std::string join_words(const std::vector<std::string>& words) {
    std::string joined;
    for (const auto& word : words) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return joined;
}

// Cuts the process's output into chunks until it ends or nobody takes them, then
// reaps the process and records how it ended.
void run_output_reader(UniqueFd output, std::shared_ptr<ChildProcess> process, SourceSender tx,
                       StatsHandle stats) {
    update_stats(*stats, [](AudioSourceStats& s) { s.running = true; });
    if (auto failure = forward_fd_chunks(output.get(), tx, *stats)) {
        update_stats(*stats, [&](AudioSourceStats& s) { s.last_error = "capture stdout stopped: " + *failure; });
    }
    auto exit = process->wait();
    std::string text = exit ? "capture process exited: " + *exit
                            : "failed to wait for capture process: " + exit.error().message();
    update_stats(*stats, [&](AudioSourceStats& s) {
        s.running = false;
        append_error(s, std::move(text));
    });
}

void run_error_reader(UniqueFd errors, std::shared_ptr<StopSignal> stop, StatsHandle stats) {
    read_lines(errors.get(), stop->fd(), [&](std::string line) {
        update_stats(*stats, [&](AudioSourceStats& s) { s.last_error = std::move(line); });
    });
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
    std::function<void()> stop_source = [process = started->process, closer = rx.closer(), stop] {
        process->kill();
        closer.close();
        stop->raise();
    };
    std::vector<std::thread> threads;
    threads.emplace_back(run_error_reader, std::move(started->stderr_pipe), stop, stats);
    threads.emplace_back(run_output_reader, std::move(started->stdout_pipe), std::move(started->process),
                         std::move(tx), std::move(stats));
    return StartedSource{std::move(rx), SourceHandle(std::move(stop_source), std::move(threads))};
}

}  // namespace loudnest
