#include "launcher/launcher_status.hpp"

#include "common/capture_state.hpp"
#include "launcher/status_file.hpp"

namespace loudnest::helper {

void LauncherStatus::clear() { report(""); }

void LauncherStatus::report(std::string_view line) {
    // Held across the write, so a late capture line cannot land after the sender's end.
    std::lock_guard lock(mutex_);
    if (!sender_ended_) write_status_file(file_, line);
}

void LauncherStatus::sender_ended(const SenderExit& exit) {
    std::lock_guard lock(mutex_);
    sender_ended_ = true;
    if (exit.termination_status != 0)
        write_status_file(file_, status_line(capture_state::SenderExited{exit.termination_status}));
}

}  // namespace loudnest::helper
