#pragma once

#include <span>
#include <string>
#include <string_view>

namespace loudnest::helper {

enum class HelperMode {
    // Record system audio to standard output for a sender that started the helper.
    Capture,
    // Be the application: start the sender and feed it.
    App,
};

// The file name of the executable, without directories.
std::string executable_file_name(std::string_view path);

// App mode when the executable is named exactly APP_NAME or SHORT_APP_NAME, or when any
// argument (the first included) is exactly "--app"; capture mode otherwise.
// `arguments` starts with the path the program was started by.
HelperMode choose_helper_mode(std::span<const std::string_view> arguments);

}  // namespace loudnest::helper
