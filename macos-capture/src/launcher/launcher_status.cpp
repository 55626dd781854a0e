#include "launcher/launcher_status.hpp"

#include "common/capture_state.hpp"
#include "launcher/status_file.hpp"

namespace loudnest::helper {

void LauncherStatus::clear() { report(""); }

void LauncherStatus::report(std::string_view line) {
    // Held across the write, so a late capture line cannot land after the sender's end.
    std::lock_guard lock(mutex_);
    if (!senderEnded_) writeStatusFile(file_, line);
}

void LauncherStatus::senderEnded(const SenderExit& exit) {
    std::lock_guard lock(mutex_);
    senderEnded_ = true;
    if (exit.terminationStatus != 0) writeStatusFile(file_, status_line(capture_state::SenderExited{exit.terminationStatus}));
}

}  // namespace loudnest::helper
