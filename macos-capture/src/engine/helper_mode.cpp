/*
 * Chooses between recording and running as the application from the start arguments alone: the
 * executable's name is tried first, then the "--app" flag.
 */
#include "engine/helper_mode.hpp"

#include <algorithm>

#include "common/program_names.hpp"

namespace loudnest::helper {

std::string executable_file_name(std::string_view path) {
    // A trailing slash names the directory before it, as a file URL's last component does.
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // "/opt/tool/" is trimmed to "/opt/tool" and gives "tool"; "/" has size 1 and stays "/", where
    // the substr would give an empty name.
    return std::string(slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1));
}

HelperMode choose_helper_mode(std::span<const std::string_view> arguments) {
    // front() needs an element; an empty list falls through to Capture.
    if (!arguments.empty()) {
        const std::string name = executable_file_name(arguments.front());
        if (name == APP_NAME || name == SHORT_APP_NAME) return HelperMode::App;
    }
    const bool app_argument =
        std::any_of(arguments.begin(), arguments.end(), [](std::string_view argument) { return argument == "--app"; });
    return app_argument ? HelperMode::App : HelperMode::Capture;
}

}  // namespace loudnest::helper
