#pragma once

#include <filesystem>
#include <string>

#include "common/error.hpp"
#include "engine/helper_process.hpp"

namespace loudnest::helper {

// What the launcher takes from its environment.
struct LauncherSettings {
    // LOUDNEST_PORT as given: the sender checks it; the status file is named after it.
    std::string port = "48100";
    // LOUDNEST_INPUT exactly "device": the loopback input; anything else: system audio.
    bool input_device = false;
};

LauncherSettings read_launcher_settings(const HelperProcess& process);

// Where the status file lives: $XDG_RUNTIME_DIR, which belongs to the user alone; without it a
// directory "loudnest-{uid}" of this user's own inside $TMPDIR or /tmp, made when missing, so no
// other user can choose what the sender reads. An error naming the directory when it cannot be
// made or is not this user's private one.
Result<std::filesystem::path> status_directory(const HelperProcess& process);

}  // namespace loudnest::helper
