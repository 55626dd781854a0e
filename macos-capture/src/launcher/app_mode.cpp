#include "launcher/app_mode.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "launcher/closable_output.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_status.h"
#include "launcher/sender_child.h"
#include "launcher/sender_location.h"
#include "launcher/stale_senders.h"
#include "launcher/termination_signals.h"
#include "output_lines.h"
#include "status_file.h"

namespace loudnest::capture {

namespace {

// How the sender ended, handed from its waiter thread to the main thread.
class SenderEnd {
public:
    void set(SenderExit exit) {
        std::lock_guard lock(mutex_);
        exit_ = exit;
    }
    SenderExit get() const {
        std::lock_guard lock(mutex_);
        return exit_.value_or(SenderExit{});
    }

private:
    mutable std::mutex mutex_;
    std::optional<SenderExit> exit_;
};

// Lets a capture go on this thread once no delivery holds it, so that it is gone, with its
// streams and queues, before the platform it uses is. A delivery can take hold of it again
// between the check and the release; then the last one lets it go on its own thread, and the
// closed output keeps that one from writing.
template <typename Capture>
void release(std::shared_ptr<Capture>& capture) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (capture.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    capture.reset();
}

// Runs the capture the settings ask for into `output` until the main run loop is stopped;
// nothing writes into `output` once this returns.
void captureUntilStopped(const LauncherSettings& settings, FileHandle& output,
                         const std::shared_ptr<LauncherStatus>& status, AppModePlatform& platform) {
    // Held by the capture's own callbacks: it lives as long as the capture does.
    const auto guarded = std::make_shared<ClosableOutput>(output);
    const TextCallback onStatus = [status, guarded](const std::string& line) { status->report(line); };
    const TextCallback onFailure = [status](const std::string& message) {
        status->report(lines::captureFailed(message));
    };
    const auto runUntilStopped = [&](auto capture) {
        capture->start();
        platform.dispatch.runMainQueue();
        guarded->close();
        release(capture);
    };
    if (settings.inputDevice) {
        runUntilStopped(InputDeviceAudioCapture::make(*guarded, onFailure, onStatus, platform.inputDevice));
    } else {
        runUntilStopped(SystemAudioCapture::make(*guarded, onFailure, onStatus, platform.systemAudio));
    }
}

}  // namespace

int runAppMode(std::string_view executablePath, AppModePlatform platform) {
    FileHandle& standardError = *platform.systemAudio.process.standardError;
    const LauncherSettings settings = readLauncherSettings(platform.systemAudio.process);

    std::shared_ptr<LauncherStatus> status;
    try {
        status = std::make_shared<LauncherStatus>(statusDirectory(platform.systemAudio.process) /
                                                  statusFileName(settings.port));
    } catch (const std::exception& error) {
        standardError.writeText(lines::senderFailedToStart(error.what()));
        return 1;
    }
    status->clear();

    TerminationSignals signals;
    const auto senderPath = senderLocation(executablePath);
    terminateExisting(senderPath, settings.port);
    if (const int signal = signals.received()) return 128 + signal;

    SenderEnd senderEnd;
    std::optional<SenderChild> sender;
    try {
        sender.emplace(senderPath,
                       std::vector<std::string>{"--port", settings.port, "--input", "stdin", "--status-file",
                                                status->file().string()},
                       [&senderEnd, status, &dispatch = platform.dispatch](SenderExit exit) {
                           status->senderEnded(exit);
                           senderEnd.set(exit);
                           // Nobody hears the capture any more: the launcher ends with its sender.
                           dispatch.stopMainQueue();
                       });
    } catch (const std::exception& error) {
        standardError.writeText(lines::senderFailedToStart(error.what()));
        return 1;
    }
    signals.forwardTo(sender->pidDescriptor());

    captureUntilStopped(settings, sender->input(), status, platform);

    signals.forwardTo(-1);
    sender.reset();
    return senderEnd.get().processExitStatus();
}

}  // namespace loudnest::capture
