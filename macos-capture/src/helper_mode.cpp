/*
 * Decides from the start arguments whether the program records or runs as the application, letting
 * a matching executable name win before the flag is looked for.
 */
#include "helper_mode.h"

#include <algorithm>

namespace loudnest::capture {

std::string executableFileName(std::string_view path) {
    // A trailing slash names the directory before it, as a file URL's last component does.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // "/usr/bin/rec//" is trimmed to "/usr/bin/rec" and gives "rec"; a bare "/" is returned whole
    // rather than as an empty name.
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

HelperMode chooseHelperMode(std::span<const std::string_view> arguments) {
    // Guards front(); with no arguments the result is capture.
    if (!arguments.empty()) {
        const std::string name = executableFileName(arguments.front());
        if (name == "PC Loudnest Sender" || name == "Loudnest Sender") return HelperMode::app;
    }
    const bool appArgument =
        std::any_of(arguments.begin(), arguments.end(), [](std::string_view argument) { return argument == "--app"; });
    return appArgument ? HelperMode::app : HelperMode::capture;
}

}  // namespace loudnest::capture
