#pragma once

#include <span>
#include <string>
#include <string_view>

namespace loudnest::capture {

enum class HelperMode {
    // Record system audio to standard output for a sender that started the helper.
    capture,
    // Be the application: start the sender and feed it.
    app,
};

// The file name of the executable, without directories.
std::string executableFileName(std::string_view path);

// App mode when the executable is named exactly "PC Loudnest Sender" or "Loudnest Sender", or
// when any argument (the first included) is exactly "--app"; capture mode otherwise.
// `arguments` starts with the path the program was started by.
HelperMode chooseHelperMode(std::span<const std::string_view> arguments);

}  // namespace loudnest::capture
