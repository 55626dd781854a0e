/*
 * Runs the chosen source on its own thread, feeding a bounded queue whose receiving end goes to
 * the caller. Stopping also goes through that queue: once closed, it refuses further chunks, which
 * tells the source to return so its thread can be joined.
 */
#include "audio/sources.hpp"

#include "audio/device_source.hpp"
#include "audio/mock_source.hpp"
#include "audio/stdin_source.hpp"

#include <unistd.h>

namespace loudnest {
namespace {

void device_thread(SourceSender tx, StatsHandle stats) {
    // Copies `stats` rather than moving it, because the handle is needed again to record a
    // failure.
    if (auto result = run_device_source(std::move(tx), stats); !result) {
        update_stats(*stats, [&](AudioSourceStats& s) {
            s.running = false;
            s.last_error = result.error().message();
        });
    }
}

}  // namespace

StartedSource spawn_audio_source(InputMode mode, StatsHandle stats, const boost::asio::any_io_executor& executor) {
    auto [tx, rx] = make_source_queue(executor);
    std::thread thread;
    switch (mode) {
        case InputMode::Mock: thread = std::thread(run_mock_source, std::move(tx), std::move(stats)); break;
        case InputMode::Stdin:
            thread = std::thread(run_stdin_source, std::move(tx), std::move(stats), STDIN_FILENO);
            break;
        case InputMode::Device:
        case InputMode::Auto: thread = std::thread(device_thread, std::move(tx), std::move(stats)); break;
    }
    std::vector<std::thread> threads;
    threads.push_back(std::move(thread));
    // Taken while `rx` is still whole, as it is moved out below; the closer's weak reference does
    // not keep the queue alive.
    SourceHandle handle([closer = rx.closer()] { closer.close(); }, std::move(threads));
    const bool device = mode == InputMode::Device || mode == InputMode::Auto;
    return StartedSource{std::move(rx), std::move(handle),
                         device ? DEVICE_INPUT_LATENCY : std::chrono::microseconds(0)};
}

}  // namespace loudnest
