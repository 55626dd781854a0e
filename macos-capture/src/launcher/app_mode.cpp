#include "launcher/app_mode.hpp"

#include <condition_variable>
#include <exception>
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
        ended_.notify_all();
    }
    SenderExit wait() {
        std::unique_lock lock(mutex_);
        ended_.wait(lock, [&] { return exit_.has_value(); });
        return *exit_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::optional<SenderExit> exit_;
};

std::string failedToStart(const std::string& error) {
    return std::string(APP_NAME) + " failed to start: " + error + "\n";
}

}  // namespace

int runAppMode(std::string_view executable_path, CaptureBackend& backend, HelperProcess process,
               std::chrono::milliseconds tick_every) {
    Output& standardError = *process.standard_error;
    const LauncherSettings settings = readLauncherSettings(process);

    std::shared_ptr<LauncherStatus> status;
    try {
        status = std::make_shared<LauncherStatus>(statusDirectory(process) / statusFileName(settings.port));
    } catch (const std::exception& error) {
        standardError.write_text(failedToStart(error.what()));
        return 1;
    }
    status->clear();

    TerminationSignals signals;
    const auto senderPath = senderLocation(executable_path);
    terminateExisting(senderPath, settings.port);
    if (const int signal = signals.received()) return 128 + signal;

    SenderEnd senderEnd;
    std::optional<SenderChild> sender;
    try {
        sender.emplace(senderPath,
                       std::vector<std::string>{"--port", settings.port, "--input", "stdin", "--status-file",
                                                status->file().string()},
                       [&senderEnd, status](SenderExit exit) {
                           status->senderEnded(exit);
                           // Nobody hears the capture any more: the launcher ends with its sender.
                           senderEnd.set(exit);
                       });
    } catch (const std::exception& error) {
        standardError.write_text(failedToStart(error.what()));
        return 1;
    }
    signals.forwardTo(sender->pidDescriptor());

    SenderExit exit;
    {
        CaptureEngine capture(backend, settings.inputDevice ? CaptureKind::InputDevice : CaptureKind::SystemAudio,
                              sender->input(), process,
                              [status](const CaptureState& state) { status->report(status_line(state)); },
                              tick_every);
        capture.start();
        exit = senderEnd.wait();
        // Leaving the block stops the capture: nothing writes into the pipe after this.
    }
    signals.forwardTo(-1);
    sender.reset();
    return exit.processExitStatus();
}

}  // namespace loudnest::helper
