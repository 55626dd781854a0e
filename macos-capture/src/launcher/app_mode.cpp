/*
 * Runs one sender process and feeds it captured audio until it ends, then returns its exit status.
 * Environment settings choose the status file and the kind of capture, senders left on the same
 * port are ended first, and the capture engine writes into the new child's pipe. The main thread
 * sleeps in SenderEnd while the child's waiter thread records the exit. Teardown stops the capture
 * first and releases the sender second.
 */
#include "launcher/app_mode.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/capture_state.hpp"
#include "common/program_names.hpp"
#include "engine/capture_engine.hpp"
#include "launcher/launcher_settings.hpp"
#include "launcher/launcher_status.hpp"
#include "launcher/sender_child.hpp"
#include "launcher/sender_location.hpp"
#include "launcher/stale_senders.hpp"
#include "launcher/status_file.hpp"
#include "launcher/termination_signals.hpp"

namespace loudnest::helper {

namespace {

// How the sender ended, handed from its waiter thread to the main thread, which waits for it.
class SenderEnd {
public:
    void set(SenderExit exit) {
        {
            std::lock_guard lock(mutex_);
            exit_ = exit;
        }
        // The condition variable still exists here, because run_app_mode joins the waiter thread
        // before its SenderEnd goes away.
        ended_.notify_all();
    }
    SenderExit wait() {
        std::unique_lock lock(mutex_);
        // The predicate holds at once when the sender ended before this call, so an early exit is
        // not missed.
        ended_.wait(lock, [&] { return exit_.has_value(); });
        return *exit_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<SenderExit> exit_;
};

std::string failed_to_start(const std::string& error) {
    return std::string(APP_NAME) + " failed to start: " + error + "\n";
}

}  // namespace

int run_app_mode(std::string_view executable_path, CaptureBackend& backend, HelperProcess process,
                 std::chrono::milliseconds tick_every) {
    Output& standard_error = *process.standard_error;
    const LauncherSettings settings = read_launcher_settings(process);

    const auto directory = status_directory(process);
    if (!directory) {
        standard_error.write_text(failed_to_start(directory.error().one_line()));
        return 1;
    }
    const auto status = std::make_shared<LauncherStatus>(*directory / status_file_name(settings.port));
    status->clear();

    TerminationSignals signals;
    const auto sender_path = sender_location(executable_path);
    terminate_existing(sender_path, settings.port);
    // A signal that came before there is a sender to pass it to ends the launcher here: SIGTERM,
    // 15, returns 143.
    if (const int signal = signals.received()) return 128 + signal;

    SenderEnd sender_end;
    auto started = SenderChild::start(
        sender_path,
        std::vector<std::string>{"--port", settings.port, "--input", "stdin", "--status-file", status->file().string()},
        [&sender_end, status](SenderExit exit) {
            status->sender_ended(exit);
            // Nobody hears the capture any more: the launcher ends with its sender.
            sender_end.set(exit);
        });
    if (!started) {
        standard_error.write_text(failed_to_start(started.error().one_line()));
        return 1;
    }
    std::unique_ptr<SenderChild> sender = std::move(*started);
    signals.forward_to(sender->pid_descriptor());

    SenderExit exit;
    {
        CaptureEngine capture(
            backend, settings.input_device ? CaptureKind::InputDevice : CaptureKind::SystemAudio, sender->input(),
            process, [status](const CaptureState& state) { status->report(status_line(state)); }, tick_every);
        capture.start();
        exit = sender_end.wait();
        // Leaving the block stops the capture: nothing writes into the pipe after this.
    }
    // Must precede the reset, which closes the pid descriptor the signals were forwarded to.
    signals.forward_to(-1);
    // Joins the waiter thread, whose callback holds a reference to sender_end.
    sender.reset();
    return exit.process_exit_status();
}

}  // namespace loudnest::helper
